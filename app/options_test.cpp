#include "app/options.h"

#include <gtest/gtest.h>
