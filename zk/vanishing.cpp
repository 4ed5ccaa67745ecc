/*
 * Builds and checks h, the quotient of all folded constraints by X^n - 1. The prover calls
 * commit_random to write R's commitment. It then calls quotient, which folds every instance's
 * constraints over the extended coset domain into one accumulator, divides it and returns h's
 * coefficients. commit_pieces splits h into d - 1 committed chunks of n coefficients, and combine
 * folds those chunks with powers of x^n. The verifier calls quotient_at to recompute h(x) from the
 * claimed evaluations. add_commitment adds to an Msm the commitment combination that uses the same
 * x^(ni) weights.
 */
#include "zk/vanishing.hpp"

#include <memory>

#include "common/parallel.hpp"
#include "zk/permutation.hpp"
#include "zk/prover_seam.hpp"

namespace zuv::zk::vanishing {

namespace {

// The gates and lookup inputs as one compiled program.
std::shared_ptr<const Evaluator> program_of(const VerifyingKey& vk) {
  // Uses the key's compiled program when it carries one; otherwise the program is compiled from
  // the constraint system on every call.
  return vk.evaluator ? vk.evaluator : std::make_shared<const Evaluator>(vk.cs);
}

}  // namespace

void commitment_slots(ProofLayout& layout, const ConstraintSystem& cs) {
  layout.commit(ProofLayout::Section::random, OpenedPoly::Kind::random, 0, 0);
  // Registers d - 1 quotient pieces, for example three for degree 4. The i + 1 < d form gives
  // none, rather than wrapping, when the degree is 0.
  for (std::size_t i = 0; i + 1 < cs.degree(); ++i)
    layout.commit(ProofLayout::Section::quotient, OpenedPoly::Kind::vanishing, 0, i);
}

void random_opening_slots(ProofLayout& layout) { layout.open(OpenedPoly::Kind::random, 0, 0, {0}); }

void quotient_opening_slots(ProofLayout& layout) { layout.open(OpenedPoly::Kind::vanishing, 0, 0, {0}); }

Poly commit_random(const ProverContext& ctx) {
  Poly random;
  random.coeffs.resize(ctx.n);
  // R gets n random coefficients and a random blind. The Poly is returned so that its opening can
  // be made later.
  for (auto& c : random.coeffs) c = random_scalar(ctx.rng);
  random.blind = random_scalar(ctx.rng);
  ctx.tw.write_point(ipa_commit(ctx.params, random.coeffs, random.blind));
  return random;
}

Result<std::vector<Fp>> quotient(const ProverContext& ctx, std::span<const InstanceWitness> instances,
                                 const Challenges& ch) {
  // The permutation and lookup coset state is built once from the challenges and shared by every
  // instance.
  const permutation::Coset permutation(ctx, ch);
  const lookup::Coset lookups(ctx, ch);
  // One accumulator over the e extended-domain points is shared by all instances, so each
  // instance's terms add onto the sum so far.
  std::vector<Fp> acc(ctx.e, Fp::zero());
  for (const auto& inst : instances) {
    InstanceCoset columns;
    std::vector<std::vector<Fp>> z;
    lookup::CosetPolys lookup_polys;
    CosetJobs jobs;
    columns.advice.resize(inst.rows.advice.size());
    columns.instance.resize(inst.rows.instance.size());
    for (std::size_t c = 0; c < columns.advice.size(); ++c) jobs.from_coeffs(inst.rows.advice[c].coeffs, columns.advice[c]);
    permutation.add_jobs(inst.permutation, z, jobs);
    lookups.add_jobs(inst.lookups, lookup_polys, jobs);
    for (std::size_t c = 0; c < columns.instance.size(); ++c) jobs.from_rows(inst.rows.instance[c], columns.instance[c]);
    // Every conversion queued above runs here. columns, z and lookup_polys hold nothing usable
    // before this call.
    jobs.run(ctx.dom);

    const CosetColumns cols{columns.advice, ctx.pk.fixed_cosets, columns.instance, ctx.e, ctx.step};
    std::vector<std::vector<Fp>> inputs;
    ctx.pk.evaluator->evaluate(cols, ch.y, ch.theta, acc, inputs);
    // Gates were folded into acc first. Permutation terms and then lookup terms follow, chunk by
    // chunk over the extended domain, which is the order quotient_at's fold repeats.
    parallel_for(ctx.e, [&](std::size_t b, std::size_t end) {
      permutation.fold(acc, z, columns, ch.y, b, end);
      lookups.fold(acc, lookup_polys, inputs, ch.y, b, end);
    }, 256);
  }
  // The seam, when present, sees the combined numerator before the division.
  if (ctx.seam) ctx.seam->combined_constraints(ctx.dom, acc);
  ctx.dom.divide_by_vanishing(acc);
  std::vector<Fp> h = ctx.dom.extended_to_coeff(std::move(acc));
  // h has degree at most d(n - 1) - n when every constraint holds.
  const std::size_t bound = ctx.cs.degree() * (ctx.n - 1) - ctx.n;
  // For d = 4 and n = 8 the bound is 4*7 - 8 = 20, so coefficients 21 and up must all be zero. The
  // check is skipped when proving through the seam.
  if (!ctx.seam)
    for (std::size_t i = bound + 1; i < h.size(); ++i)
      if (!h[i].is_zero()) return fail("the assignment does not satisfy the circuit (the quotient is not a polynomial)");
  return h;
}

std::vector<Poly> commit_pieces(const ProverContext& ctx, const std::vector<Fp>& h) {
  // Piece i takes coefficients i*n through i*n + n - 1 of h, so h needs at least (d - 1)n of them.
  // Each piece gets its own blind.
  std::vector<Poly> pieces(ctx.cs.degree() - 1);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto first = h.begin() + static_cast<std::ptrdiff_t>(i * ctx.n);
    pieces[i].coeffs.assign(first, first + static_cast<std::ptrdiff_t>(ctx.n));
    pieces[i].blind = random_scalar(ctx.rng);
    ctx.tw.write_point(ipa_commit(ctx.params, pieces[i].coeffs, pieces[i].blind));
  }
  return pieces;
}

Poly combine(const ProverContext& ctx, const std::vector<Poly>& pieces, const Fp& x) {
  Poly hx;
  hx.coeffs.assign(ctx.n, Fp::zero());
  hx.blind = Fp::zero();
  // Piece i is weighted by x^(ni), for example 1, x^n and x^(2n) for three pieces. The blinds use
  // the same weights, so hx's commitment equals the weighted sum of the pieces' commitments.
  const Fp xn = x.pow_vartime(ctx.n);
  Fp f = Fp::one();
  for (const auto& p : pieces) {
    for (std::size_t i = 0; i < ctx.n; ++i) hx.coeffs[i] += f * p.coeffs[i];
    hx.blind += f * p.blind;
    f *= xn;
  }
  return hx;
}

std::vector<Query> instance_queries(const VerifyingKey& vk) {
  std::vector<Query> out;
  for (const auto& q : program_of(vk)->queries())
    if (q.column.kind == ColumnKind::instance) out.push_back(q);
  for (const auto& c : vk.cs.equality())
    if (c.kind == ColumnKind::instance) out.push_back(Query{c, 0});
  return out;
}

Fp quotient_at(const VerifyingKey& vk, const PointView& view, std::size_t instances, const Challenges& ch) {
  const Domain& dom = *vk.domain;
  const std::size_t u = vk.usable_rows();
  // l_0, l_last = l_u and l_blind = l_{u+1} + ... + l_{n-1} at x.
  const Fp l0 = dom.lagrange_at(ch.x, 0, 1)[0];
  const auto tail = dom.lagrange_at(ch.x, static_cast<long>(u), static_cast<long>(dom.n()));
  const Fp l_last = tail[0];
  Fp l_blind = Fp::zero();
  // For example, with n = 8 and u = 5 the tail holds l_5, l_6 and l_7, so l_last = l_5 and l_blind
  // = l_6 + l_7.
  for (std::size_t i = 1; i < tail.size(); ++i) l_blind += tail[i];
  // All n basis values sum to 1, so this equals l_0 + ... + l_{u-1}.
  const Fp l_active = Fp::one() - l_last - l_blind;
  const Selectors s{l0, l_last, l_active};

  const std::shared_ptr<const Evaluator> program = program_of(vk);
  const std::vector<Query> queries = program->queries();
  std::size_t gate_terms = 0;
  // The gate constraints are counted as terms already folded when each instance's permutation and
  // lookup terms are added.
  for (const auto& g : vk.cs.gates()) gate_terms += g.constraints.size();
  // Each instance folds its own terms on the pool; the instances' folds are
  // then joined in order, which gives exactly the single fold over all terms.
  std::vector<Fp> parts(instances);
  std::vector<std::size_t> terms(instances);
  parallel_for(instances, [&](std::size_t begin, std::size_t end) {
    for (std::size_t m = begin; m < end; ++m) {
      std::vector<Fp> values(queries.size());
      for (std::size_t i = 0; i < values.size(); ++i) values[i] = view.query(m, queries[i]);
      std::vector<Fp> inputs(vk.cs.lookups().size());
      Fold fold{ch.y, program->evaluate_point(values, ch.y, ch.theta, inputs), gate_terms};
      permutation::fold_at(fold, view, vk, m, ch, s);
      lookup::fold_at(fold, view, vk.cs, m, ch, s, inputs);
      parts[m] = fold.acc;
      terms[m] = fold.terms;
    }
  });
  Fp acc = Fp::zero();
  // This is Horner's rule over the instances. With two instances of 3 and 2 terms, acc becomes
  // parts[0]*y^2 + parts[1], as if all five terms had been folded in one sequence.
  for (std::size_t m = 0; m < instances; ++m) acc = acc * ch.y.pow_vartime(terms[m]) + parts[m];
  // This divides by t(x) = x^n - 1. Before calling, the verifier refuses an x that is zero or a
  // domain row.
  return acc * dom.vanishing_at(ch.x).inverse();
}

void add_commitment(Msm& msm, const Fp& scalar, std::span<const VestaPoint> pieces, const Fp& x, std::size_t n) {
  // These are the weights combine uses, each multiplied by `scalar`, so the points added sum to
  // scalar * H'.
  const Fp xn = x.pow_vartime(n);
  Fp f = scalar;
  for (const auto& p : pieces) {
    msm.add_point(f, p);
    f *= xn;
  }
}

}  // namespace zuv::zk::vanishing
