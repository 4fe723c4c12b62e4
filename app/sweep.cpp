#include "app/sweep.h"
