// The test-only prover of wrong claimed evaluations (zk/testing.hpp). Built
// into zuv_zk_testing alone.
#include <algorithm>
#include <optional>
#include <string>

#include "zk/multiopen.hpp"
#include "zk/proof_layout.hpp"
#include "zk/prover_seam.hpp"
#include "zk/testing.hpp"
#include "zk/vanishing.hpp"
#include "zk/verifier.hpp"

namespace zuv::zk::testing {

namespace {

using K = OpenedPoly::Kind;
// A polynomial in one variable, lowest coefficient first.
using Coeffs = std::vector<Fp>;

// Horner's rule from the top coefficient down; an empty polynomial gives zero. For {1, 2, 3} at x
// = 2, acc goes 3, then 3·2 + 2 = 8, then 8·2 + 1 = 17.
Fp evaluate(std::span<const Fp> coeffs, const Fp& x) {
  Fp acc = Fp::zero();
  for (std::size_t i = coeffs.size(); i-- > 0;) acc = acc * x + coeffs[i];
  return acc;
}

// Drops zero high coefficients so that back() is the leading one and size() − 1 is the degree; the
// zero polynomial becomes empty, which remainder, gcd and some_root test for.
void trim(Coeffs& a) {
  while (!a.empty() && a.back().is_zero()) a.pop_back();
}

// a mod m, m without leading zeros.
Coeffs remainder(Coeffs a, const Coeffs& m) {
  trim(a);
  // m must be nonempty with a nonzero last coefficient, or there is nothing to invert.
  const Fp lead_inv = m.back().inverse();
  while (a.size() >= m.size()) {
    // Each pass subtracts c·X^shift·m, with c chosen so a's top coefficient becomes exactly zero
    // and pop_back loses nothing. For a = {2, 3, 1} and m = {1, 1}, a becomes {2, 2} and then
    // empty: the remainder is zero.
    const Fp c = a.back() * lead_inv;
    const std::size_t shift = a.size() - m.size();
    for (std::size_t i = 0; i < m.size(); ++i) a[shift + i] -= c * m[i];
    a.pop_back();
    trim(a);
  }
  return a;
}

Coeffs mul_mod(const Coeffs& a, const Coeffs& b, const Coeffs& m) {
  if (a.empty() || b.empty()) return {};
  Coeffs out(a.size() + b.size() - 1, Fp::zero());
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) out[i + j] += a[i] * b[j];
  return remainder(std::move(out), m);
}

// base^e mod m.
Coeffs pow_mod(const Coeffs& base, const pasta::Limbs& e, const Coeffs& m) {
  // 1 reduced by m, so a constant m gives the empty polynomial from the start.
  Coeffs out = remainder({Fp::one()}, m);
  // Square-and-multiply from the highest bit of the highest limb down; limb 0 holds the lowest 64
  // bits, and leading zero bits only square the one.
  for (std::size_t bit = 64 * e.size(); bit-- > 0;) {
    out = mul_mod(out, out, m);
    if ((e[bit / 64] >> (bit % 64)) & 1) out = mul_mod(out, base, m);
  }
  return out;
}

// The monic greatest common divisor.
Coeffs gcd(Coeffs a, Coeffs b) {
  // Euclid's algorithm on trimmed inputs; the result is scaled so its top coefficient is one, and
  // two zero inputs give the empty polynomial.
  trim(a);
  trim(b);
  while (!b.empty()) {
    Coeffs r = remainder(a, b);
    a = std::move(b);
    b = std::move(r);
  }
  if (!a.empty()) {
    const Fp inv = a.back().inverse();
    for (auto& c : a) c *= inv;
  }
  return a;
}

// A root of f in Fp, if it has one: the product of its distinct linear
// factors is gcd(f, X^p - X), split by gcd with (X + c)^((p-1)/2) - 1.
std::optional<Fp> some_root(Coeffs f) {
  trim(f);
  if (f.size() < 2) return std::nullopt;
  const pasta::Limbs p = Fp::modulus;
  pasta::Limbs half = p;
  half[0] -= 1;  // p - 1: the low limb of p is odd
  // Shifts the multi-limb p − 1 right by one bit, each limb taking the next limb's lowest bit as
  // its top bit, so half = (p − 1)/2.
  for (std::size_t i = 0; i < half.size(); ++i)
    half[i] = (half[i] >> 1) | (i + 1 < half.size() ? half[i + 1] << 63 : 0);
  Coeffs xp = pow_mod({Fp::zero(), Fp::one()}, p, f);
  // Padded so the X coefficient exists even when X^p mod f is a constant; subtracting one there
  // leaves X^p − X mod f.
  xp.resize(std::max<std::size_t>(xp.size(), 2), Fp::zero());
  xp[1] -= Fp::one();
  Coeffs g = gcd(f, xp);
  // While g has two or more roots, (X + c)^((p−1)/2) − 1 vanishes exactly at the roots r with r +
  // c a nonzero square, so its gcd with g can be a proper factor. Only a factor of degree at least
  // one and below g's is kept, and c moves on either way.
  for (std::uint64_t c = 1; g.size() > 2; ++c) {
    Coeffs h = pow_mod({Fp::from_u64(c), Fp::one()}, half, g);
    h.resize(std::max<std::size_t>(h.size(), 1), Fp::zero());
    h[0] -= Fp::one();
    Coeffs d = gcd(g, h);
    if (d.size() >= 2 && d.size() < g.size()) g = std::move(d);
  }
  // g is the constant one when f has no root in Fp; otherwise it is the monic X + g[0], whose root
  // is −g[0].
  if (g.size() != 2) return std::nullopt;
  return -g[0];
}

// The polynomial through (j, ys[j]) for j = 0, 1, ...
Coeffs interpolate(const std::vector<Fp>& ys) {
  // Lagrange interpolation on the nodes 0..m−1: basis is the product of (X − k) over the other
  // nodes, and den is the product of (j − k). For ys = {1, 3}: 1·(X − 1)/(−1) + 3·X/1 = 1 + 2X.
  const std::size_t m = ys.size();
  Coeffs out(m, Fp::zero());
  for (std::size_t j = 0; j < m; ++j) {
    Coeffs basis{Fp::one()};
    Fp den = Fp::one();
    for (std::size_t k = 0; k < m; ++k) {
      if (k == j) continue;
      const Fp root = Fp::from_u64(k);
      Coeffs next(basis.size() + 1, Fp::zero());
      for (std::size_t i = 0; i < basis.size(); ++i) {
        next[i + 1] += basis[i];
        next[i] -= root * basis[i];
      }
      basis = std::move(next);
      den *= Fp::from_u64(j) - root;
    }
    const Fp c = ys[j] * den.inverse();
    for (std::size_t i = 0; i < m; ++i) out[i] += c * basis[i];
  }
  return out;
}

// A value delta != 0 with fold(delta) = kappa, fold(0) being 0.
std::optional<Fp> wrong_by(Coeffs fold, const Fp& kappa) {
  // fold(0) is zero because the first sample is taken with the claim unmoved, so delta = 0 is
  // always a root of fold and must be avoided.
  trim(fold);
  if (kappa.is_zero()) {
    if (fold.empty()) return Fp::one();  // the claim is in no constraint
    // The roots of fold / delta^m, which has none at 0.
    while (!fold.empty() && fold.front().is_zero()) fold.erase(fold.begin());
    // The constant term left after dividing out the powers of delta is nonzero, so any root found
    // is a nonzero delta.
    return some_root(fold);
  }
  // A zero fold cannot move h(x) by a nonzero kappa.
  if (fold.empty()) return std::nullopt;
  // fold(delta) − kappa has constant term −kappa, which is nonzero, so none of its roots is zero.
  fold[0] -= kappa;
  return some_root(fold);
}

// Writes, for each query not yet done, the proof that ends with its wrong
// claim (the transcript saved and rewound around each), then lets the
// prover end its own proof.
class WrongClaimSeam final : public detail::ProverSeam {
 public:
  // inputs_ and found_ are references: both must outlive the seam, and opening fills found_ in.
  WrongClaimSeam(const std::vector<PublicInputs>& inputs, std::size_t length, const Fp& kappa,
                 std::span<const ClaimedQuery> queries, std::vector<std::optional<WrongClaim>>& found)
      : inputs_(inputs), length_(length), kappa_(kappa), queries_(queries), found_(found) {}

  // These empty overrides leave the given vectors unchanged.
  void sorted_lookup_inputs(std::vector<Fp>&, std::span<const Fp>) const override {}
  void permutation_product(std::vector<Fp>&, std::size_t) const override {}
  void lookup_product(std::vector<Fp>&) const override {}

  // h + kappa: kappa t(X) added before the division by t(X).
  void combined_constraints(const Domain& dom, std::vector<Fp>& values) const override {
    if (kappa_.is_zero()) return;
    // kappa·(X^n − 1) as n + 1 coefficients, brought to the extended domain and added pointwise to
    // the constraint values.
    std::vector<Fp> t(dom.n() + 1, Fp::zero());
    t[0] = -kappa_;
    t[dom.n()] = kappa_;
    const std::vector<Fp> tv = dom.coeff_to_extended(t);
    for (std::size_t j = 0; j < values.size(); ++j) values[j] += tv[j];
  }

  void opening(const ProverContext& ctx, const ProofLayout& layout, const Challenges& ch,
               std::vector<multiopen::Opened>& polys) const override {
    // Once an error is recorded, later calls do nothing, so the caller sees the first error.
    if (error_) return;
    const VerifyingKey& vk = ctx.pk.vk;
    const Fp& x = ch.x;
    std::vector<std::vector<Fp>> evals(layout.polys.size());
    for (std::size_t i = 0; i < layout.polys.size(); ++i)
      if (layout.polys[i].kind != K::vanishing)
        for (auto r : layout.polys[i].rotations) evals[i].push_back(evaluate(polys[i].coeffs, ctx.dom.rotate(x, r)));
    const PointView view(vk, layout, evals, inputs_, x, vanishing::instance_queries(vk));
    auto h_from_claims = [&] { return vanishing::quotient_at(vk, view, inputs_.size(), ch); };
    const std::size_t quotient = layout.find(K::vanishing, 0, 0);
    const Fp h_honest = h_from_claims();
    const Fp h_committed = evaluate(polys[quotient].coeffs, x);
    // Checks that combined_constraints took effect: the committed quotient at x must equal the
    // verifier's h from the honest claims plus kappa.
    if (h_honest + kappa_ != h_committed) {
      error_ = Error("the committed quotient is not h + kappa");
      return;
    }

    for (std::size_t q = 0; q < queries_.size(); ++q) {
      // Queries already found in an earlier run, under another x, are skipped.
      if (found_[q]) continue;
      const ClaimedQuery& query = queries_[q];
      const OpenedPoly& o = layout.polys[query.poly];
      std::vector<multiopen::Opened> changed = polys;
      std::vector<Fp> moved;
      // These defaults serve the quotient's own query, whose claim h_honest is off from the
      // committed value by kappa. With kappa zero nothing is wrong, and delta stays zero because
      // write_claims skips the quotient.
      Fp claimed = h_honest, honest = h_committed, delta = Fp::zero();
      if (o.kind == K::vanishing) {
        if (kappa_.is_zero()) continue;
      } else {
        const auto& rot = o.rotations;
        // e aliases the query's entry in evals; prove_claims_wrong has already checked that the
        // rotation is among rot.
        Fp& e = evals[query.poly][static_cast<std::size_t>(std::find(rot.begin(), rot.end(), query.rotation) -
                                                           rot.begin())];
        honest = e;
        // The verifier's h(x) as the claim moves: a polynomial of degree at
        // most the circuit's in the claim, from one point more than that.
        std::vector<Fp> samples;
        // The circuit's degree plus two samples, at claim offsets 0 through degree + 1, fix a
        // polynomial of degree up to degree + 1. With degree 3 that is five samples, and fold[4]
        // must come out zero.
        for (std::size_t j = 0; j <= vk.cs.degree() + 1; ++j) {
          e = honest + Fp::from_u64(j);
          samples.push_back(h_from_claims() - h_honest);
        }
        const Coeffs fold = interpolate(samples);
        if (!fold.back().is_zero()) {
          // e is put back before every exit from this query, so later samples and queries see
          // honest evaluations.
          e = honest;
          error_ = Error("the verifier's h(x) has a degree above the circuit's in one claim");
          return;
        }
        // delta moves the verifier's h(x) by exactly kappa, onto the committed quotient's value.
        const auto root = wrong_by(fold, kappa_);
        if (!root) {
          e = honest;
          continue;
        }
        delta = *root;
        e = honest + delta;
        const Fp h_claimed = h_from_claims();
        e = honest;
        if (h_claimed != h_committed) {
          error_ = Error("the wrong claim found does not keep h(x)");
          return;
        }
        claimed = honest + delta;
        // The moved polynomial takes honest + delta at the query's point and keeps its values at
        // the other rotations of x.
        moved = moved_at(ctx.dom, polys[query.poly].coeffs, x, rot, query.rotation, delta);
        changed[query.poly].coeffs = moved;
      }
      // Both endings start from the same transcript point. One writes and opens the moved
      // polynomials; the other writes the committed polynomials' evaluations with delta added at
      // the query and opens those polynomials.
      auto as_moved = ending(ctx, layout, changed, x, [&] { multiopen::write_evaluations(ctx, layout, changed, x); });
      auto as_committed = ending(ctx, layout, polys, x, [&] { write_claims(ctx, layout, polys, x, query, delta); });
      if (error_) return;
      if (!as_moved || !as_committed) continue;  // x3 on an opening point: another proof will do
      found_[q] = WrongClaim{query, claimed, honest, std::move(*as_moved), std::move(*as_committed)};
    }
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  // The proof ended from x on by `write` and the opening of `polys`; the
  // transcript is put back after.
  template <class Write>
  std::optional<std::vector<std::uint8_t>> ending(const ProverContext& ctx, const ProofLayout& layout,
                                                  std::span<const multiopen::Opened> polys, const Fp& x,
                                                  const Write& write) const {
    // The transcript is rewound whether or not the opening succeeds, so every ending, the prover's
    // own included, continues from this point.
    const auto start = ctx.tw.checkpoint();
    write();
    const bool opened = multiopen::open(ctx, layout, polys, x);
    auto proof = ctx.tw.finish(length_);
    ctx.tw.rewind(start);
    // A failed opening is not an error: the query stays open for a later run with another x.
    if (!opened) return std::nullopt;
    if (!proof) {
      error_ = proof.error();
      return std::nullopt;
    }
    return std::move(*proof);
  }

  const std::vector<PublicInputs>& inputs_;
  std::size_t length_;
  Fp kappa_;
  std::span<const ClaimedQuery> queries_;
  std::vector<std::optional<WrongClaim>>& found_;
  mutable std::optional<Error> error_;
};

}  // namespace

// The label for each kind; "unknown" is returned only for a value outside the listed cases.
std::string kind_name(OpenedPoly::Kind kind) {
  switch (kind) {
    case K::advice:
      return "advice";
    case K::fixed:
      return "fixed";
    case K::random:
      return "random r";
    case K::sigma:
      return "sigma";
    case K::permutation:
      return "permutation product";
    case K::lookup_product:
      return "lookup product";
    case K::lookup_input:
      return "lookup A'";
    case K::lookup_table:
      return "lookup S'";
    case K::vanishing:
      return "quotient";
  }
  return "unknown";
}

// Every (polynomial, rotation) pair of the layout, in order, the quotient's included.
std::vector<ClaimedQuery> claimed_queries(const ProofLayout& layout) {
  std::vector<ClaimedQuery> out;
  for (std::size_t i = 0; i < layout.polys.size(); ++i)
    for (auto r : layout.polys[i].rotations) out.push_back({i, r});
  return out;
}

std::vector<Fp> moved_at(const Domain& dom, std::span<const Fp> coeffs, const Fp& x,
                         std::span<const std::int64_t> rotations, std::int64_t rotation, const Fp& delta) {
  // delta prod (X - x w^r) / prod (x w^rotation - x w^r) over the other r.
  const Fp at = dom.rotate(x, rotation);
  // Builds delta times the Lagrange polynomial that is one at x·w^rotation and zero at every other
  // rotated point; those points must be distinct. With rotations {0, 1} and rotation 0, this is
  // delta(X − xw)/(x − xw).
  Coeffs basis{delta};
  for (auto r : rotations) {
    if (r == rotation) continue;
    const Fp root = dom.rotate(x, r);
    const Fp scale = (at - root).inverse();
    Coeffs next(basis.size() + 1, Fp::zero());
    for (std::size_t i = 0; i < basis.size(); ++i) {
      next[i + 1] += basis[i] * scale;
      next[i] -= root * basis[i] * scale;
    }
    basis = std::move(next);
  }
  std::vector<Fp> out(coeffs.begin(), coeffs.end());
  if (out.size() < basis.size()) out.resize(basis.size(), Fp::zero());
  for (std::size_t i = 0; i < basis.size(); ++i) out[i] += basis[i];
  return out;
}

void write_claims(const ProverContext& ctx, const ProofLayout& layout, std::span<const multiopen::Opened> polys,
                  const Fp& x, const ClaimedQuery& wrong, const Fp& delta) {
  // Writes the evaluations in the same order that opening gathers them into evals, with delta
  // added only at the wrong query.
  for (std::size_t i = 0; i < layout.polys.size(); ++i) {
    if (layout.polys[i].kind == K::vanishing) continue;
    for (auto r : layout.polys[i].rotations) {
      const Fp v = evaluate(polys[i].coeffs, ctx.dom.rotate(x, r));
      ctx.tw.write_scalar(i == wrong.poly && r == wrong.rotation ? v + delta : v);
    }
  }
}

Result<std::vector<WrongClaim>> prove_claims_wrong(const Params& params, const ProvingKey& pk,
                                                   std::span<const Assignment> instances, Rng& rng,
                                                   std::size_t length, std::span<const ClaimedQuery> queries) {
  const ProofLayout layout = proof_layout(pk.vk, instances.size());
  // Every query is checked against the layout before any proving starts.
  for (const auto& q : queries) {
    if (q.poly >= layout.polys.size()) return fail("no polynomial " + std::to_string(q.poly) + " in the layout");
    const auto& rot = layout.polys[q.poly].rotations;
    if (std::find(rot.begin(), rot.end(), q.rotation) == rot.end())
      return fail("polynomial " + std::to_string(q.poly) + " is not opened at rotation " + std::to_string(q.rotation));
  }
  std::vector<PublicInputs> inputs;
  for (const auto& a : instances) inputs.push_back(a.public_inputs());
  // found persists across runs, so each run's seam works only on the queries still open.
  std::vector<std::optional<WrongClaim>> found(queries.size());
  // kappa = 1 serves a claim the verifier's h(x) moves with, kappa = 0 one
  // it does not (or one with a second root); each run has a new x.
  for (int run = 0; run < 16; ++run) {
    if (std::all_of(found.begin(), found.end(), [](const auto& f) { return f.has_value(); })) break;
    // Even runs use kappa one, and odd runs use kappa zero.
    const WrongClaimSeam seam(inputs, length, run % 2 == 0 ? Fp::one() : Fp::zero(), queries, found);
    auto proof = prove_through_seam(params, pk, instances, rng, length, seam);
    if (!proof) return fail(proof.error());
    // An error from the seam ends the call even when the proof itself was made.
    if (seam.error()) return fail(*seam.error());
  }
  std::vector<WrongClaim> out;
  for (std::size_t q = 0; q < queries.size(); ++q) {
    // Any query still unfound after the runs fails the whole call.
    if (!found[q])
      return fail("no wrong claim found for polynomial " + std::to_string(queries[q].poly) + " at rotation " +
                  std::to_string(queries[q].rotation));
    out.push_back(std::move(*found[q]));
  }
  return out;
}

}  // namespace zuv::zk::testing
