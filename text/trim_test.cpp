#include "text/trim.h"

#include <gtest/gtest.h>
