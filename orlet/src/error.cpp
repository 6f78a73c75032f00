#include "orlet/error.h"
