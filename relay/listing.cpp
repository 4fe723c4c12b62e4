#include "relay/listing.h"
