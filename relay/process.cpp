#include "relay/process.h"
