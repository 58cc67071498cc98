#pragma once
// QRV_TEST_ASAN is 1 in a build with AddressSanitizer, from g++ (which defines __SANITIZE_ADDRESS__) or
// from clang (which has the feature test only), 0 elsewhere.
#if defined(__SANITIZE_ADDRESS__)
#define QRV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QRV_TEST_ASAN 1
#endif
#endif
#ifndef QRV_TEST_ASAN
#define QRV_TEST_ASAN 0
#endif
