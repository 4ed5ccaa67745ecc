#pragma once
// Whether this build runs under AddressSanitizer: the test command's second
// tree, where each proof costs seconds. Tests that prove a lot run a smaller
// set of cases there and say which.
namespace zuv {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif

}  // namespace zuv
