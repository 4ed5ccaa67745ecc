#pragma once
// Whether this build runs under AddressSanitizer: the test command's second
// tree, where each proof costs seconds. Tests that prove a lot run a smaller
// set of cases there and say which.

// 1 in a build with AddressSanitizer (GCC's macro, or clang's feature test),
// else 0; for the preprocessor.
#if defined(__SANITIZE_ADDRESS__)
#define ZUV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUV_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ZUV_ADDRESS_SANITIZER
#define ZUV_ADDRESS_SANITIZER 0
#endif

namespace zuv {

inline constexpr bool kSanitizerBuild = ZUV_ADDRESS_SANITIZER != 0;

}  // namespace zuv
