// libFuzzer target for the reading of posted bodies; built by scripts/fuzz.sh.
#include <cstdio>
#include <cstdlib>

#include "core/fuzz/body_reader_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = zuv::fuzz::check_posted_bytes(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "body reader check failed: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
