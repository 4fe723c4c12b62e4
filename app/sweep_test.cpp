#include "app/sweep.h"

#include <gtest/gtest.h>
