// CommitIvk's canonicity row broken one polynomial at a time: the input cells
// against the pieces the hash takes, the sub-pieces against the pieces, and
// the bounds that keep ak and nk from being hashed as the integer x + p.
#include <functional>
#include <string>
#include <vector>

#include "orchard/circuit_commit.hpp"
#include "orchard/tests/action_coverage.hpp"

namespace zuv::orchard::circuit {
namespace {

using pasta::Fp;
using pasta::Fq;
using pasta::Limbs;

// One CommitIvk laid out alone: the message hashed is ak || nk as the given
// 255-bit integers (each a field element or the element + p), the witness
// computed from them by commit_ivk_witness, then `change` writes what the
// prover writes otherwise: cells of the canonicity row (with what the chip
// computes from them, such as the range checks of the primes, following
// from the written values) and the values of the input cells ak and nk.
struct IvkCase {
  std::string why;
  Limbs ak, nk;
  std::function<void(CommitIvkWitness&, Fp& ak_cell, Fp& nk_cell)> change;
};

std::vector<testing::GadgetWitness> commit_ivk_witnesses() {
  // Canonical inputs with every sub-piece away from its bounds: b_0 = 5,
  // b_1 = 0, b_2 = 29, d_0 = 3, d_1 = 0.
  const Fp ak = Fp::from_u64(12345) + pow2(200) * Fp::from_u64(99) + pow2(250) * Fp::from_u64(5);
  const Fp nk = Fp::from_u64(29) + pow2(100) * Fp::from_u64(77) + pow2(245) * Fp::from_u64(3);
  // Non-canonical encodings x + p of small x: the low part (x + t_p) is below
  // 2^130 but not below t_p, every bit between it and the top bit is zero.
  const Limbs ak_plus_p = plus_p(Fp::from_u64(7)), nk_plus_p = plus_p(Fp::from_u64(9));
  // x + p = 7 + 2^250 + 2^254 for x = 7 + 2^250 - t_p: the low part 7 is
  // below t_p, but b_0 = 1 under the top bit.
  const Limbs ak_b0_plus_p = plus_p(Fp::from_u64(7) + pow2(250) - t_p());

  const std::vector<IvkCase> cases = {
      // The input cells hold another ak (nk) than the pieces the hash takes:
      // ivk is that of ak (nk) while the rest of the statement uses ak + 1
      // (nk + 1). Every piece, sub-piece and bound is honest; only the
      // polynomial summing the pieces back into the input sees it.
      {"CommitIvk over ak while its ak cell holds ak + 1", ak.to_limbs(), nk.to_limbs(),
       [](CommitIvkWitness&, Fp& a, Fp&) { a += Fp::one(); }},
      {"CommitIvk over nk while its nk cell holds nk + 1", ak.to_limbs(), nk.to_limbs(),
       [](CommitIvkWitness&, Fp&, Fp& n) { n += Fp::one(); }},
      // A sub-piece one more than the hashed piece spells, the input cell and
      // the prime following the sub-piece: the nk polynomial, the prime and
      // the sub-piece's range check all hold for nk + 1 (nk + 2^245), the
      // hash is of nk. Only the polynomial tying the sub-pieces to the
      // hashed piece (b, d) sees it.
      {"CommitIvk's b_2 one more than piece b holds, nk + 1 in the cell", ak.to_limbs(), nk.to_limbs(),
       [](CommitIvkWitness& w, Fp&, Fp& n) {
         w.b2 += Fp::one();
         w.b2c_prime += Fp::one();
         n += Fp::one();
       }},
      {"CommitIvk's d_0 one more than piece d holds, nk + 2^245 in the cell", ak.to_limbs(), nk.to_limbs(),
       [](CommitIvkWitness& w, Fp&, Fp& n) {
         w.d0 += Fp::one();
         n += pow2(245);
       }},
      // ak (nk) hashed as x + p: a second ivk for the same ak and nk. With
      // the honest prime (x + 2^130 - t_p + t_p, at least 2^130), the bound
      // of the prime's last running sum is the only check that refuses:
      // the top bit is a bit, the bits under it are zero, the low part is
      // below 2^130.
      {"CommitIvk's ak hashed as ak + p", ak_plus_p, nk.to_limbs(), nullptr},
      {"CommitIvk's nk hashed as nk + p", ak.to_limbs(), nk_plus_p, nullptr},
      // The same encodings with the prime written as the low part less
      // t_p (below 2^130, so its range check's last running sum is 0): only
      // the polynomial defining the prime refuses.
      {"CommitIvk's ak hashed as ak + p with a prime of a - t_p", ak_plus_p, nk.to_limbs(),
       [](CommitIvkWitness& w, Fp&, Fp&) { w.a_prime -= pow2(130); }},
      {"CommitIvk's nk hashed as nk + p with b_2 c prime of b_2 + 2^5 c - t_p", ak.to_limbs(), nk_plus_p,
       [](CommitIvkWitness& w, Fp&, Fp&) { w.b2c_prime -= pow2(140); }},
      // ak hashed as 7 + 2^250 + 2^254 (x + p): the low part 7 passes both
      // bounds, b_0 = 1 is a 4-bit value; only the polynomial that clears
      // b_0 under the top bit refuses.
      {"CommitIvk's ak hashed as ak + p with b_0 = 1", ak_b0_plus_p, nk.to_limbs(), nullptr},
  };

  std::vector<testing::GadgetWitness> out;
  for (const IvkCase& k : cases)
    out.push_back({k.why, [k](testing::Trial& run) {
                     CommitIvkInputs in{k.ak, k.nk, Fq::from_u64(5).to_limbs()};
                     CommitIvkWitness w = commit_ivk_witness(in);
                     Fp ak_cell = Fp::from_limbs_reduced(k.ak), nk_cell = Fp::from_limbs_reduced(k.nk);
                     if (k.change) k.change(w, ak_cell, nk_cell);
                     // The canonicity row's copies of the input cells.
                     w.in.ak = ak_cell.to_limbs();
                     w.in.nk = nk_cell.to_limbs();
                     testing::chips().commit_ivk.commit(run.layout(), run.input(ak_cell), run.input(nk_cell), w);
                   }});
  return out;
}

const testing::AddGadgetWitnesses added(commit_ivk_witnesses);

}  // namespace
}  // namespace zuv::orchard::circuit
