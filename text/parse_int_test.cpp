#include "text/parse_int.h"

#include <gtest/gtest.h>
