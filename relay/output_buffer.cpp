#include "relay/output_buffer.h"
