#include "app/local_time.h"
