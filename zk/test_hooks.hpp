#pragma once
// Where the test-only library zuv_zk_testing (zk/testing.hpp) reaches into
// the prover, the inner-product opening and the transcript: the seam of
// prover_seam.hpp, the opening seam of ipa.hpp and the transcript tap of
// transcript.hpp.
//
// This library never defines test_hooks(): it only refers to it weakly. So
// in a program linked without zuv_zk_testing (every program but the tests)
// the function is absent, and no proof, opening or transcript can be made
// to skip a refusal, record itself or see a changed challenge. In the tests
// zuv_zk_testing defines it (zk/testing/hooks.cpp), and its entries set the
// hooks of their thread for as long as they run.
namespace zuv::zk::detail {

struct TranscriptTap;
struct ProverSeam;
struct OpeningSeam;

struct TestHooks {
  TranscriptTap* tap = nullptr;
  const ProverSeam* prover = nullptr;
  const OpeningSeam* opening = nullptr;
};

// This thread's hooks; defined by zuv_zk_testing alone.
[[gnu::weak]] const TestHooks* test_hooks();

// None unless the test library is linked and one of its entries is running.
inline TestHooks hooks_in_use() { return test_hooks ? *test_hooks() : TestHooks{}; }

}  // namespace zuv::zk::detail
