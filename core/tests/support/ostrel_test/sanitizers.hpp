#pragma once
// OSTREL_TEST_ADDRESS_SANITIZER is defined in builds with AddressSanitizer,
// from g++ (which says so by __SANITIZE_ADDRESS__) or clang (which says so
// by __has_feature). Its shadow memory takes terabytes of address space, so
// tests that run under an address-space limit do not run there.

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_TEST_ADDRESS_SANITIZER 1
#endif
#endif
