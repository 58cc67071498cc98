#pragma once
// The address sanitizer's leak check, run now: the number of leaks found (unreachable blocks), for a
// test of a failure path that must free what it allocated. 0 in builds without the sanitizer.
#include "tests/support/Sanitizers.h"
#if QRV_TEST_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace qrvtest
{
inline int LeakCheck()
{
#if QRV_TEST_ASAN
    return __lsan_do_recoverable_leak_check();
#else
    return 0;
#endif
}
} // namespace qrvtest
