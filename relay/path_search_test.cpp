#include "relay/path_search.h"

#include <gtest/gtest.h>
