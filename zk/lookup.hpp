#pragma once
// The lookup argument: every row's inputs (compressed with theta as
// sum theta^(m-1-i) a_i) appear among the table's rows (compressed alike).
// The prover commits to A', the inputs sorted so that equal values sit side
// by side, and S', the table permuted so that the first row of each run of
// A' holds the same value; then to the product
//   Z(w^{j+1}) = Z(w^j) (A_j + beta)(S_j + gamma) / ((A'_j + beta)(S'_j + gamma)), Z(1) = 1.
// Its constraints are written once (lookup.cpp) for both the prover's coset
// and the verifier's point, in one folding order.
//
// A table depends only on the key: a table of one column is sorted once, in
// the key (sorted_key_tables); a table of several columns is compressed with
// theta, so once per proof, and shared by all of its instances.
#include <cstddef>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "zk/argument.hpp"

namespace zuv::zk::lookup {

// Proof slots: per instance and lookup A', S'; per instance one Z per
// lookup; per instance and lookup the openings Z(x), Z(wx), A'(x), A'(w^-1 x), S'(x).
void permuted_slots(ProofLayout& layout, const ConstraintSystem& cs, std::size_t instance);
void product_slots(ProofLayout& layout, const ConstraintSystem& cs, std::size_t instance);
void opening_slots(ProofLayout& layout, const ConstraintSystem& cs, std::size_t instance);

// For the key: per lookup, its table's usable rows sorted when the table is
// one column (its compressed form whatever theta), else empty.
std::vector<std::vector<Fp>> sorted_key_tables(const ConstraintSystem& cs,
                                               const std::vector<std::vector<Fp>>& fixed_values, std::size_t usable);

// Prover, once per proof: each table compressed on the usable rows, and sorted.
struct Table {
  std::vector<Fp> rows, sorted;
};
std::vector<Table> compress_tables(const ProverContext& ctx, const Fp& theta);

// Prover, per instance and lookup.
struct Witness {
  std::vector<Fp> inputs;  // compressed, on the usable rows
  Poly a_perm, s_perm, z;
};
// Compresses lookup l's inputs and commits to A' and S'. Refuses an input
// missing from the table.
Result<Witness> permute(const ProverContext& ctx, const InstanceRows& rows, std::size_t l, const Table& table,
                        const Fp& theta);
// The instance's products on the rows, blinded but not committed; false
// when a denominator is zero (unlucky challenges).
bool products(const ProverContext& ctx, std::vector<Witness>& lookups, std::span<const Table> tables,
              const Challenges& ch);
void commit(const ProverContext& ctx, std::vector<Witness>& lookups);

// Prover, on the extended coset.
struct CosetPolys {
  std::vector<std::vector<Fp>> z, a_perm, s_perm;
};
class Coset {
 public:
  // Each table compressed on the coset, plus gamma: shared by the instances.
  Coset(const ProverContext& ctx, const Challenges& ch);
  void add_jobs(const std::vector<Witness>& lookups, CosetPolys& polys, CosetJobs& jobs) const;
  // acc[j] = acc[j] y^c + the instance's c constraints at coset point j, for
  // j in [begin, end); inputs: per lookup the compressed inputs on the coset.
  void fold(std::span<Fp> acc, const CosetPolys& polys, const std::vector<std::vector<Fp>>& inputs, const Fp& y,
            std::size_t begin, std::size_t end) const;

 private:
  const ProverContext& ctx_;
  const Challenges& ch_;
  std::vector<std::vector<Fp>> table_gamma_;
};

// Verifier: folds instance m's constraints at x; inputs: per lookup the
// compressed inputs at x.
void fold_at(Fold& fold, const PointView& view, const ConstraintSystem& cs, std::size_t m, const Challenges& ch,
             const Selectors& s, std::span<const Fp> inputs);

// The constraints of one lookup at one point, in folding order (the prover's
// coset, the verifier's point and the test-only view on the rows all write
// them here):
//   l_0 (1 - Z), l_last (Z^2 - Z),
//   l_active (Z(wX) (A' + beta)(S' + gamma) - Z (A + beta)(S + gamma)),
//   l_0 (A' - S'), l_active (A' - S')(A' - A'(w^-1 X)).
struct Point {
  const Fp& z;
  const Fp& z_next;
  const Fp& a_perm;
  const Fp& a_perm_prev;
  const Fp& s_perm;
  const Fp& input;
  const Fp& table_gamma;  // S + gamma
};
template <class F>
inline void constraints(const Point& p, const Selectors& s, const Fp& beta, const Fp& gamma, F& fold) {
  fold(s.l0 * (Fp::one() - p.z));
  fold(s.l_last * (p.z.square() - p.z));
  fold(s.l_active * (p.z_next * (p.a_perm + beta) * (p.s_perm + gamma) - p.z * (p.input + beta) * p.table_gamma));
  fold(s.l0 * (p.a_perm - p.s_perm));
  fold(s.l_active * (p.a_perm - p.s_perm) * (p.a_perm - p.a_perm_prev));
}

}  // namespace zuv::zk::lookup
