#include "relay/output_buffer.h"

#include <gtest/gtest.h>
