#include "app/log.h"

#include <gtest/gtest.h>
