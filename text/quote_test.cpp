#include "text/quote.h"

#include <gtest/gtest.h>
