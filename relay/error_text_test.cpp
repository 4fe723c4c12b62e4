#include "relay/error_text.h"

#include <gtest/gtest.h>
