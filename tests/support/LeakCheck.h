#pragma once
// The address sanitizer's leak check, run now: the number of leaks found (unreachable blocks), for a
// test of a failure path that must free what it allocated. 0 in builds without the sanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define QRV_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QRV_TEST_LEAK_CHECK 1
#endif
#endif
#ifdef QRV_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace qrvtest
{
inline int LeakCheck()
{
#ifdef QRV_TEST_LEAK_CHECK
    return __lsan_do_recoverable_leak_check();
#else
    return 0;
#endif
}
} // namespace qrvtest
