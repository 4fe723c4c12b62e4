#include "app/log.h"
