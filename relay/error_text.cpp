#include "relay/error_text.h"
