/*
 * Holds what the proof arguments share. ProverContext binds the key, domain, randomness and
 * transcript of one proof and turns row values into committed polynomials, writing each commitment
 * to the transcript as it is made. InstanceRows and InstanceCoset find a column's values by kind,
 * on the rows or on the extended coset. CosetJobs runs queued transforms in parallel, and
 * PointView gives the verifier each query's value at x: advice and fixed values from the proof's
 * evaluations, instance values computed from the public inputs.
 */
#include "zk/argument.hpp"

#include <algorithm>

#include "common/parallel.hpp"
#include "zk/ipa.hpp"
#include "zk/prover_seam.hpp"
#include "zk/test_hooks.hpp"

namespace zuv::zk {

// `seam` stays null unless test hooks install a prover; `step` is the coset's points per row, for
// example n 1024 and E 4096 give 4.
ProverContext::ProverContext(const Params& params_in, const ProvingKey& pk_in, Rng& rng_in, TranscriptWriter& tw_in)
    : params(params_in),
      pk(pk_in),
      cs(pk_in.vk.cs),
      dom(*pk_in.vk.domain),
      rng(rng_in),
      tw(tw_in),
      seam(detail::hooks_in_use().prover),
      n(dom.n()),
      u(pk_in.vk.usable_rows()),
      e(dom.extended_n()),
      step(e / n) {}

void ProverContext::blind_rows(std::vector<Fp>& values, std::size_t from) const {
  // With `from` at or past n nothing is drawn.
  for (std::size_t r = from; r < n; ++r) values[r] = random_scalar(rng);
}

// Each call draws the blinding from `rng` and writes to the transcript, so the order of calls
// fixes the transcript's order.
Poly ProverContext::commit_values(std::vector<Fp> values) const {
  if (seam) seam->committing(values);
  Poly p;
  p.values = std::move(values);
  p.coeffs = p.values;
  dom.ifft(p.coeffs);
  p.blind = random_scalar(rng);
  tw.write_point(ipa_commit(params, p.coeffs, p.blind));
  return p;
}

Fp InstanceRows::value(const ProvingKey& pk, const Query& q, std::size_t row) const {
  const std::size_t n = pk.vk.n();
  // Adding n keeps the sum non-negative for rotations down to -n: with n 8, row 7 and rotation +1
  // gives 0, and row 0 with rotation -1 gives 7.
  const std::size_t r = (row + static_cast<std::size_t>(static_cast<std::int64_t>(n) + q.rotation)) % n;
  switch (q.column.kind) {
    case ColumnKind::advice:
      return advice[q.column.index].values[r];
    case ColumnKind::fixed:
      return pk.fixed_values[q.column.index][r];
    case ColumnKind::instance:
      return instance[q.column.index][r];
  }
  return Fp::zero();
}

const Fp& InstanceCoset::at(const ProvingKey& pk, Column c, std::size_t j) const {
  switch (c.kind) {
    case ColumnKind::advice:
      return advice[c.index][j];
    case ColumnKind::fixed:
      return pk.fixed_cosets[c.index][j];
    case ColumnKind::instance:
      return instance[c.index][j];
  }
  return advice[c.index][j];
}

void CosetJobs::run(const Domain& dom) const {
  // Indices below coeffs_.size() are coefficient jobs, the rest row jobs: with 3 and 2 queued,
  // index 3 is rows_[0]. Each queued pointer must still be valid when run is called.
  parallel_for(coeffs_.size() + rows_.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      if (i < coeffs_.size()) *coeffs_[i].second = dom.coeff_to_extended(*coeffs_[i].first);
      else *rows_[i - coeffs_.size()].second = dom.lagrange_to_extended(*rows_[i - coeffs_.size()].first);
    }
  });
}

PointView::PointView(const VerifyingKey& vk, const ProofLayout& layout, const std::vector<std::vector<Fp>>& evals,
                     std::span<const std::vector<std::vector<Fp>>> public_inputs, const Fp& x,
                     std::span<const Query> instance_queries)
    : layout_(layout), evals_(evals), public_inputs_(public_inputs) {
  const Domain& dom = *vk.domain;
  std::size_t longest = 0;
  // The longest instance column across all instances fixes how many Lagrange basis values are
  // needed.
  for (const auto& pub : public_inputs)
    for (const auto& col : pub) longest = std::max(longest, col.size());
  // Computed before the instances are evaluated in parallel, which only read them.
  for (const auto& q : instance_queries)
    if (!lagrange_.contains(q.rotation))
      lagrange_.emplace(q.rotation, longest ? dom.lagrange_at(dom.rotate(x, q.rotation), 0, static_cast<long>(longest))
                                            : std::vector<Fp>{});
}

Fp PointView::query(std::size_t m, const Query& q) const {
  switch (q.column.kind) {
    case ColumnKind::advice:
      return eval(OpenedPoly::Kind::advice, m, q.column.index, q.rotation);
    case ColumnKind::fixed:
      return eval(OpenedPoly::Kind::fixed, 0, q.column.index, q.rotation);
    case ColumnKind::instance: {
      // sum of v_j L_j(x omega^r)
      const auto& l = lagrange_.at(q.rotation);
      const auto& col = public_inputs_[m][q.column.index];
      Fp acc = Fp::zero();
      // Every column is at most `longest` long, so l[j] exists for each j.
      for (std::size_t j = 0; j < col.size(); ++j) acc += col[j] * l[j];
      return acc;
    }
  }
  return Fp::zero();
}

}  // namespace zuv::zk
