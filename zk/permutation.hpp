#pragma once
// The permutation argument: copy constraints between the equality columns.
// Cell (column i, row j) is labelled delta^i omega^j; sigma_i (in the key)
// maps each cell to the next of its cycle. The columns are taken in chunks
// of ConstraintSystem::permutation_chunk(); chunk a has a running product
//   Z_a(w^{j+1}) = Z_a(w^j) prod (v_i + beta delta^i w^j + gamma) / prod (v_i + beta sigma_i(w^j) + gamma)
// over rows j < u, with Z_0(1) = 1, Z_a(1) = Z_{a-1}(w^u) and Z_{b-1}(w^u)
// in {0, 1}. Its constraints are written once (permutation.cpp) for both
// the prover's coset and the verifier's point, in one folding order.
#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "zk/argument.hpp"

namespace zuv::zk::permutation {

// Proof slots: per instance the commitments Z_0 .. Z_{b-1}; the openings of
// sigma_i at x; per instance Z_a at x, wx and, but for the last, w^u x.
void product_slots(ProofLayout& layout, const ConstraintSystem& cs, std::size_t instance);
void sigma_opening_slots(ProofLayout& layout, const ConstraintSystem& cs);
void opening_slots(ProofLayout& layout, const VerifyingKey& vk, std::size_t instance);

// Prover: one instance's products on the rows, blinded but not committed
// (the lookups' products are drawn first); false when a denominator is zero
// (unlucky challenges).
bool products(const ProverContext& ctx, const InstanceRows& rows, const Challenges& ch, std::vector<Poly>& out);
void commit(const ProverContext& ctx, std::vector<Poly>& products);

// Prover, on the extended coset: what every instance shares, computed once.
class Coset {
 public:
  Coset(const ProverContext& ctx, const Challenges& ch);
  // Schedules the transforms of one instance's products into `z`.
  void add_jobs(const std::vector<Poly>& products, std::vector<std::vector<Fp>>& z, CosetJobs& jobs) const;
  // acc[j] = acc[j] y^c + the instance's c constraints at coset point j, for j in [begin, end).
  void fold(std::span<Fp> acc, const std::vector<std::vector<Fp>>& z, const InstanceCoset& columns, const Fp& y,
            std::size_t begin, std::size_t end) const;

 private:
  const ProverContext& ctx_;
  // Per equality column: beta sigma_i + gamma, beta delta^i X + gamma.
  std::vector<std::vector<Fp>> sigma_term_, id_term_;
};

// Verifier: folds instance m's constraints at x from the claimed evaluations.
void fold_at(Fold& fold, const PointView& view, const VerifyingKey& vk, std::size_t m, const Challenges& ch,
             const Selectors& s);

// The constraints at one point, in folding order (the prover's coset, the
// verifier's point and the test-only view on the rows all write them here):
//   l_0 (1 - Z_0), l_last (Z_{b-1}^2 - Z_{b-1}), l_0 (Z_a - Z_{a-1}(w^u X)) for a >= 1,
//   l_active (Z_a(wX) prod (v_i + beta sigma_i + gamma) - Z_a(X) prod (v_i + beta delta^i X + gamma)).
// P gives, at the point: z(a), z_next(a) = Z_a(wX), z_carry(a) = Z_a(w^u X),
// value(i), sigma_term(i) and id_term(i) of equality column i.
// The chunking of the equality columns, read from the constraint system
// once rather than at every point.
struct Shape {
  std::size_t chunks, chunk, columns;
  explicit Shape(const ConstraintSystem& cs)
      : chunks(cs.permutation_chunks()), chunk(cs.permutation_chunk()), columns(cs.equality().size()) {}
};

template <class P, class F>
inline void constraints(const P& p, const Selectors& s, const Shape& shape, F& fold) {
  const std::size_t chunks = shape.chunks, chunk = shape.chunk, columns = shape.columns;
  if (chunks == 0) return;
  fold(s.l0 * (Fp::one() - p.z(0)));
  const Fp& zl = p.z(chunks - 1);
  fold(s.l_last * (zl.square() - zl));
  for (std::size_t a = 1; a < chunks; ++a) fold(s.l0 * (p.z(a) - p.z_carry(a - 1)));
  for (std::size_t a = 0; a < chunks; ++a) {
    Fp left = p.z_next(a), right = p.z(a);
    for (std::size_t i = a * chunk; i < std::min(columns, (a + 1) * chunk); ++i) {
      const Fp v = p.value(i);
      left *= v + p.sigma_term(i);
      right *= v + p.id_term(i);
    }
    fold(s.l_active * (left - right));
  }
}

}  // namespace zuv::zk::permutation
