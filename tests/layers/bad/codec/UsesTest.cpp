// Product code using a test helper.
#include "tests/support/NoAllocScope.h"
