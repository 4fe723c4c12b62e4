#include "relay/control_tool.h"
