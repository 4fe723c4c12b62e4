#include "text/parse_int.h"
