// The hooks of zk/test_hooks.hpp, defined here and only here: a program
// that does not link this library has none. With them, the test-only
// prover and opener: the production ones, through their seams.
#include "zk/testing/hooks.hpp"

#include "zk/ipa.hpp"
#include "zk/prover.hpp"
#include "zk/prover_seam.hpp"
#include "zk/testing.hpp"

namespace zuv::zk {

namespace {
thread_local detail::TestHooks hooks;
}

const detail::TestHooks* detail::test_hooks() { return &hooks; }

namespace testing {

HookScope::HookScope(detail::TranscriptTap* tap) : saved_(hooks), which_(Which::tap) { hooks.tap = tap; }
HookScope::HookScope(const detail::ProverSeam* prover) : saved_(hooks), which_(Which::prover) {
  hooks.prover = prover;
}
HookScope::HookScope(const detail::OpeningSeam* opening) : saved_(hooks), which_(Which::opening) {
  hooks.opening = opening;
}

HookScope::~HookScope() {
  switch (which_) {
    case Which::tap:
      hooks.tap = saved_.tap;
      break;
    case Which::prover:
      hooks.prover = saved_.prover;
      break;
    case Which::opening:
      hooks.opening = saved_.opening;
      break;
  }
}

Result<std::vector<std::uint8_t>> prove_through_seam(const Params& params, const ProvingKey& pk,
                                                     std::span<const Assignment> instances, Rng& rng,
                                                     std::size_t length, const detail::ProverSeam& seam) {
  const HookScope scope(&seam);
  return create_proof(params, pk, instances, rng, length);
}

void ipa_open_through_seam(const Params& params, TranscriptWriter& transcript, Rng& rng, std::span<const Fp> p,
                           const Fp& blind, const Fp& x, const detail::OpeningSeam& seam) {
  const HookScope scope(&seam);
  ipa_open(params, transcript, rng, p, blind, x);
}

}  // namespace testing
}  // namespace zuv::zk
