#include "relay/control_tool.h"

#include <gtest/gtest.h>
