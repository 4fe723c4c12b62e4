#include "relay/path_search.h"
