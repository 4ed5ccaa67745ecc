/*
 * Runs the batched opening on both sides. The prover writes every layout polynomial's evaluations
 * at its rotations of x. It then folds them per point set, commits the divided combination f and
 * hands one combined polynomial at x3 to ipa_open. The verifier reads the same values and squeezes
 * x1 to x4 in the same transcript order. It rebuilds the combined commitment as a multi-scalar
 * multiplication and the combined value at x3 through opened_value, then leaves the final identity
 * check to ipa_verify_deferred and verify. Both sides must walk layout.polys and layout.sets in
 * the same order, because the x1 fold gives earlier polynomials higher powers.
 */
#include "zk/multiopen.hpp"

#include "common/parallel.hpp"
#include "zk/ipa.hpp"
#include "zk/vanishing.hpp"

namespace zuv::zk::multiopen {

namespace {

std::unexpected<Error> refuse(const std::string& why) { return fail("proof refused: " + why); }

// Horner's rule from the top, so coeffs are in ascending degree and an empty span gives zero.
// Example: {1, 2, 3} at x = 2 gives (3*2 + 2)*2 + 1 = 17.
Fp evaluate_at(std::span<const Fp> coeffs, const Fp& x) {
  Fp acc = Fp::zero();
  for (std::size_t i = coeffs.size(); i-- > 0;) acc = acc * x + coeffs[i];
  return acc;
}

// f = sum x2^s q_s / prod (X - x w^r): the quotient by each root in turn,
// remainders dropped (q_s minus its interpolation divides exactly).
std::vector<Fp> divided(const ProverContext& ctx, const ProofLayout& layout, const std::vector<std::vector<Fp>>& q,
                        const Fp& x, const Fp& x2) {
  std::vector<Fp> f(ctx.n, Fp::zero());
  Fp x2s = Fp::one();
  for (std::size_t s = 0; s < q.size(); ++s) {
    std::vector<Fp> g = q[s];
    for (auto r : layout.sets[s]) {
      const Fp pt = ctx.dom.rotate(x, r);
      Fp carry = Fp::zero();
      // Synthetic division by (X - pt) from the top coefficient. Each slot takes the carry from
      // above, which is the quotient's coefficient one degree down, and the final carry is the
      // remainder g(pt), which is dropped. Example: g = {0, 0, 1} with pt = 2 becomes {2, 1, 0},
      // that is X + 2, with carry 4.
      for (std::size_t j = g.size(); j-- > 0;) {
        const Fp c = g[j] + carry * pt;
        g[j] = carry;
        carry = c;
      }
    }
    // Division only moves coefficients down, so g keeps n entries. Sets are weighted by x2^s in
    // set order, matching the x2s factor in opened_value.
    for (std::size_t j = 0; j < ctx.n; ++j) f[j] += x2s * g[j];
    x2s *= x2;
  }
  return f;
}

// v = f(x3) + sum x4^(s+1) q_s(x3), f(x3) from the q_s(x3) and each set's
// interpolation of its folded evaluations. Every denominator (each set's
// vanishing product at x3, then its interpolation denominators) inverted at once.
Fp opened_value(const std::vector<std::vector<Fp>>& points, const std::vector<std::vector<Fp>>& q_evals,
                std::span<const Fp> us, std::span<const Fp> set_weight, const Fp& x2, const Fp& x3) {
  // Per set, inv holds its vanishing product at x3 and then one Lagrange denominator per point, in
  // the order the second loop reads them through next. Example: points {p0, p1} push (x3 - p0)(x3
  // - p1), p0 - p1, p1 - p0.
  std::vector<Fp> inv;
  for (const auto& pts : points) {
    Fp vanish = Fp::one();
    for (const auto& p : pts) vanish *= x3 - p;
    inv.push_back(vanish);
    for (std::size_t k = 0; k < pts.size(); ++k) {
      Fp den = Fp::one();
      for (std::size_t l = 0; l < pts.size(); ++l)
        if (l != k) den *= pts[k] - pts[l];
      inv.push_back(den);
    }
  }
  // A single batch inversion replaces one per entry. The vanishing products are nonzero because
  // verify_deferred refuses an x3 equal to an opening point before calling this.
  pasta::batch_invert_vartime(std::span<Fp>(inv));
  Fp v = Fp::zero();
  std::size_t next = 0;
  Fp x2s = Fp::one();
  for (std::size_t s = 0; s < points.size(); ++s) {
    const auto& pts = points[s];
    const Fp vanish_inv = inv[next++];
    Fp r = Fp::zero();
    for (std::size_t k = 0; k < pts.size(); ++k) {
      Fp num = Fp::one();
      for (std::size_t l = 0; l < pts.size(); ++l)
        if (l != k) num *= x3 - pts[l];
      r += q_evals[s][k] * num * inv[next++];
    }
    // r interpolates the set's folded evaluations at x3, so (us[s] - r) / vanishing is the set's
    // divided term of f(x3). set_weight[s] * us[s] adds the x4^(s+1) q_s(x3) part.
    v += x2s * (us[s] - r) * vanish_inv + set_weight[s] * us[s];
    x2s *= x2;
  }
  return v;
}

}  // namespace

// Reserves, in order, F's commitment, one q_s(x3) per set, then 1 + 2k points and two scalars for
// the inner-product opening. For k = 11 that is 23 points.
void slots(ProofLayout& layout, unsigned k) {
  layout.add_points(ProofLayout::Section::multiopen, 1);
  layout.add_scalars(ProofLayout::Section::set_values, layout.sets.size());
  layout.add_points(ProofLayout::Section::ipa_points, 1 + 2 * std::size_t{k});
  layout.add_scalars(ProofLayout::Section::ipa_scalars, 2);
}

void write_evaluations(const ProverContext& ctx, const ProofLayout& layout, std::span<const Opened> polys,
                       const Fp& x) {
  std::vector<std::vector<Fp>> evals(layout.polys.size());
  // Each thread fills only its own evals[i]. The writes wait for the serial loop below, so the
  // transcript follows layout order whatever the scheduling.
  parallel_for(layout.polys.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      for (auto r : layout.polys[i].rotations) evals[i].push_back(evaluate_at(polys[i].coeffs, ctx.dom.rotate(x, r)));
  });
  for (std::size_t i = 0; i < layout.polys.size(); ++i)
    if (layout.polys[i].kind != OpenedPoly::Kind::vanishing)
      for (const auto& v : evals[i]) ctx.tw.write_scalar(v);
}

bool open(const ProverContext& ctx, const ProofLayout& layout, std::span<const Opened> polys, const Fp& x) {
  const Fp x1 = ctx.tw.squeeze_challenge();
  const Fp x2 = ctx.tw.squeeze_challenge();
  const std::size_t nsets = layout.sets.size();
  std::vector<std::vector<Fp>> q(nsets, std::vector<Fp>(ctx.n, Fp::zero()));
  std::vector<Fp> q_blind(nsets, Fp::zero());
  for (std::size_t i = 0; i < layout.polys.size(); ++i) {
    const std::size_t s = layout.polys[i].set;
    // Each set is Horner-folded with x1 in layout order, so a set's first polynomial ends with the
    // highest power, mirrored in verify_deferred by count - 1 - seen. The blinds fold the same way
    // so they match the folded commitment.
    for (std::size_t j = 0; j < ctx.n; ++j) q[s][j] = q[s][j] * x1 + polys[i].coeffs[j];
    q_blind[s] = q_blind[s] * x1 + polys[i].blind;
  }
  const std::vector<Fp> f = divided(ctx, layout, q, x, x2);
  const Fp f_blind = random_scalar(ctx.rng);
  ctx.tw.write_point(ipa_commit(ctx.params, f, f_blind));
  const Fp x3 = ctx.tw.squeeze_challenge();
  // At such an x3 the verifier's vanishing product would be zero and it refuses the proof.
  // Returning false lets the caller start again with fresh challenges.
  for (const auto& set : layout.sets)
    for (auto r : set)
      if (x3 == ctx.dom.rotate(x, r)) return false;
  for (std::size_t s = 0; s < nsets; ++s) ctx.tw.write_scalar(evaluate_at(q[s], x3));
  const Fp x4 = ctx.tw.squeeze_challenge();
  // p = f + sum x4^(s+1) q_s, opened at x3.
  std::vector<Fp> p = f;
  // The blind combines like the polynomial, so it matches the commitment F + sum x4^(s+1) Q_s that
  // the verifier builds.
  Fp p_blind = f_blind;
  Fp w = x4;
  for (std::size_t s = 0; s < nsets; ++s) {
    for (std::size_t j = 0; j < ctx.n; ++j) p[j] += w * q[s][j];
    p_blind += w * q_blind[s];
    w *= x4;
  }
  ipa_open(ctx.params, ctx.tw, ctx.rng, p, p_blind, x3);
  return true;
}

Result<std::vector<std::vector<Fp>>> read_evaluations(TranscriptReader& tr, const ProofLayout& layout) {
  std::vector<std::vector<Fp>> evals(layout.polys.size());
  for (std::size_t i = 0; i < layout.polys.size(); ++i) {
    if (layout.polys[i].kind == OpenedPoly::Kind::vanishing) continue;
    for (std::size_t j = 0; j < layout.polys[i].rotations.size(); ++j) {
      auto v = tr.read_scalar();
      if (!v) return fail(v.error().context("proof refused"));
      evals[i].push_back(*v);
    }
  }
  return evals;
}

Result<Msm> verify_deferred(const Params& params, const VerifyingKey& vk, TranscriptReader& tr,
                            const ProofLayout& layout, const std::vector<std::vector<Fp>>& evals,
                            std::span<const VestaPoint> points, const Fp& x) {
  // Squeezes and reads in the order open writes: x1, x2, F, x3, one scalar per set, then x4. Any
  // other order yields different challenges.
  const Fp x1 = tr.squeeze_challenge();
  const Fp x2 = tr.squeeze_challenge();
  auto f_c = tr.read_point();
  if (!f_c) return fail(f_c.error().context("proof refused"));
  const Fp x3 = tr.squeeze_challenge();
  const std::size_t nsets = layout.sets.size();
  std::vector<Fp> us;
  for (std::size_t s = 0; s < nsets; ++s) {
    auto v = tr.read_scalar();
    if (!v) return fail(v.error().context("proof refused"));
    us.push_back(*v);
  }
  const Fp x4 = tr.squeeze_challenge();

  std::vector<std::vector<Fp>> set_points(nsets);
  for (std::size_t s = 0; s < nsets; ++s)
    for (auto r : layout.sets[s]) {
      set_points[s].push_back(vk.domain->rotate(x, r));
      // opened_value divides by each set's vanishing product at x3, so an x3 on an opening point
      // is refused here.
      if (set_points[s].back() == x3) return refuse("the challenge x3 is an opening point");
    }

  // Per set: the folded evaluations at its points and the folded commitment.
  std::vector<std::vector<Fp>> q_evals(nsets);
  std::vector<std::size_t> count(nsets, 0);
  for (std::size_t s = 0; s < nsets; ++s) q_evals[s].assign(layout.sets[s].size(), Fp::zero());
  for (std::size_t i = 0; i < layout.polys.size(); ++i) {
    const std::size_t s = layout.polys[i].set;
    ++count[s];
    // The evaluations fold with x1 exactly as open folds the coefficients, so q_evals[s][k] is q_s
    // at the set's k-th point.
    for (std::size_t k = 0; k < layout.sets[s].size(); ++k)
      q_evals[s][k] = q_evals[s][k] * x1 + layout.at(evals, i, layout.sets[s][k]);
  }
  Msm msm(params, static_cast<int>(vk.k));
  // F enters with weight 1 and each folded commitment with x4^(s+1), which rebuilds the commitment
  // to the polynomial open passed to ipa_open.
  msm.add_point(Fp::one(), *f_c);
  std::vector<Fp> set_weight(nsets);
  Fp w = x4;
  for (std::size_t s = 0; s < nsets; ++s) {
    set_weight[s] = w;
    w *= x4;
  }
  std::vector<std::size_t> seen(nsets, 0);
  std::vector<Fp> x1_pow(1, Fp::one());
  for (std::size_t s = 0; s < nsets; ++s)
    while (x1_pow.size() < count[s]) x1_pow.push_back(x1_pow.back() * x1);
  const auto& pieces = layout.run(ProofLayout::Section::quotient);
  for (const auto& o : layout.polys) {
    // A polynomial's power of x1 is the number of its set's polynomials that follow it. Example: a
    // set of three gets x1^2, x1 and 1 in layout order.
    const Fp scalar = set_weight[o.set] * x1_pow[count[o.set] - 1 - seen[o.set]++];
    switch (o.kind) {
      case OpenedPoly::Kind::fixed:
        msm.add_point(scalar, VestaPoint(vk.fixed_commitments[o.index]));
        break;
      case OpenedPoly::Kind::sigma:
        msm.add_point(scalar, VestaPoint(vk.permutation_commitments[o.index]));
        break;
      case OpenedPoly::Kind::vanishing:
        // The vanishing polynomial's commitment is rebuilt from the quotient pieces' points
        // instead of being read from one slot.
        vanishing::add_commitment(msm, scalar, points.subspan(pieces.first, pieces.count), x, vk.n());
        break;
      case OpenedPoly::Kind::advice:
      case OpenedPoly::Kind::random:
      case OpenedPoly::Kind::permutation:
      case OpenedPoly::Kind::lookup_product:
      case OpenedPoly::Kind::lookup_input:
      case OpenedPoly::Kind::lookup_table:
        msm.add_point(scalar, points[o.commitment]);
        break;
    }
  }
  const Fp v = opened_value(set_points, q_evals, us, set_weight, x2, x3);
  auto check = ipa_verify_deferred(params, tr, std::move(msm), x3, v);
  if (!check) return fail(check.error().context("proof refused"));
  if (auto r = tr.finish(); !r) return fail(r.error().context("proof refused"));
  return check;
}

Result<void> verify(const Params& params, const VerifyingKey& vk, TranscriptReader& tr, const ProofLayout& layout,
                    const std::vector<std::vector<Fp>>& evals, std::span<const VestaPoint> points, const Fp& x) {
  auto check = verify_deferred(params, vk, tr, layout, evals, points, x);
  if (!check) return fail(check.error());
  // The opening holds only when the deferred combination is the identity.
  if (!check->is_identity()) return fail(opening_refused());
  return {};
}

Error opening_refused() { return Error("proof refused: the opening does not hold"); }

}  // namespace zuv::zk::multiopen
