#pragma once
// The test library's side of zk/test_hooks.hpp: each entry of zk/testing.hpp
// that changes or watches a proof sets its hook for as long as it runs.
#include "zk/test_hooks.hpp"

namespace zuv::zk::testing {

// Sets one hook of this thread while it lives, and puts back the one it
// replaced after.
class HookScope {
 public:
  explicit HookScope(detail::TranscriptTap* tap);
  explicit HookScope(const detail::ProverSeam* prover);
  explicit HookScope(const detail::OpeningSeam* opening);
  ~HookScope();
  HookScope(const HookScope&) = delete;
  HookScope& operator=(const HookScope&) = delete;

 private:
  detail::TestHooks saved_;
  enum class Which { tap, prover, opening } which_;
};

}  // namespace zuv::zk::testing
