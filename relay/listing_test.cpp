#include "relay/listing.h"

#include <gtest/gtest.h>
