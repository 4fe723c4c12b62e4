#include "app/local_time.h"

#include <gtest/gtest.h>
