#include "zk/verifier.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "common/parallel.hpp"
#include "zk/ipa.hpp"
#include "zk/proof_layout.hpp"
#include "zk/transcript.hpp"

namespace zuv::zk {

namespace {

std::unexpected<Error> refuse(const std::string& why) { return fail("proof refused: " + why); }

std::size_t position(const std::vector<std::int64_t>& rotations, std::int64_t r) {
  return static_cast<std::size_t>(std::find(rotations.begin(), rotations.end(), r) - rotations.begin());
}

}  // namespace

Result<void> verify_proof(const Params& params, const VerifyingKey& vk, std::span<const PublicInputs> public_inputs,
                          std::span<const std::uint8_t> proof) {
  const ConstraintSystem& cs = vk.cs;
  const Domain& dom = *vk.domain;
  const std::size_t n = dom.n();
  const std::size_t u = vk.usable_rows();
  const std::size_t M = public_inputs.size();
  if (M == 0) return refuse("no instances");
  for (const auto& pub : public_inputs) {
    if (pub.size() != cs.num_instance())
      return refuse("public inputs for " + std::to_string(pub.size()) + " instance columns, the circuit has " +
                    std::to_string(cs.num_instance()));
    for (const auto& col : pub)
      if (col.size() > u) return refuse("more public inputs than usable rows");
  }
  const ProofLayout layout = proof_layout(vk, M);
  const std::size_t chunks = cs.permutation_chunks();
  const std::size_t nl = cs.lookups().size();

  TranscriptReader tr(proof);
  // Where the proof's points are, so that all of them are decoded at once.
  {
    std::size_t evals = 0;
    for (const auto& p : layout.polys)
      if (p.kind != OpenedPoly::Kind::vanishing) evals += p.rotations.size();
    const std::size_t commitments = M * (cs.num_advice() + 3 * nl + chunks) + 1 + (cs.degree() - 1);
    std::vector<std::size_t> slots;
    for (std::size_t i = 0; i < commitments; ++i) slots.push_back(i);
    slots.push_back(commitments + evals);  // F
    const std::size_t s_slot = commitments + evals + 1 + layout.sets.size();
    for (std::size_t i = 0; i < 1 + 2 * vk.k; ++i) slots.push_back(s_slot + i);  // S, then L_j, R_j
    tr.predecode_points(slots);
  }
  tr.common_scalar(vk.digest_scalar());
  tr.common_scalar(Fp::from_u64(M));
  for (const auto& pub : public_inputs)
    for (const auto& col : pub) {
      tr.common_scalar(Fp::from_u64(col.size()));
      for (const auto& v : col) tr.common_scalar(v);
    }

  auto read_points = [&](std::size_t count, std::vector<VestaPoint>& out) -> Result<void> {
    for (std::size_t i = 0; i < count; ++i) {
      auto p = tr.read_point();
      if (!p) return fail(p.error().context("proof refused"));
      out.push_back(*p);
    }
    return {};
  };
  std::vector<std::vector<VestaPoint>> advice(M), a_perm(M), s_perm(M), perm_z(M), lookup_z(M);
  for (std::size_t m = 0; m < M; ++m)
    if (auto r = read_points(cs.num_advice(), advice[m]); !r) return r;
  const Fp theta = tr.squeeze_challenge();
  for (std::size_t m = 0; m < M; ++m)
    for (std::size_t l = 0; l < nl; ++l) {
      if (auto r = read_points(1, a_perm[m]); !r) return r;
      if (auto r = read_points(1, s_perm[m]); !r) return r;
    }
  const Fp beta = tr.squeeze_challenge();
  const Fp gamma = tr.squeeze_challenge();
  for (std::size_t m = 0; m < M; ++m) {
    if (auto r = read_points(chunks, perm_z[m]); !r) return r;
    if (auto r = read_points(nl, lookup_z[m]); !r) return r;
  }
  std::vector<VestaPoint> random_c, h_pieces;
  if (auto r = read_points(1, random_c); !r) return r;
  const Fp y = tr.squeeze_challenge();
  if (auto r = read_points(cs.degree() - 1, h_pieces); !r) return r;
  const Fp x = tr.squeeze_challenge();
  const Fp tx = dom.vanishing_at(x);
  if (dom.refused_challenge(x)) return refuse("the challenge x is zero or a row of the domain");

  std::vector<std::vector<Fp>> evals(layout.polys.size());
  for (std::size_t i = 0; i < layout.polys.size(); ++i) {
    if (layout.polys[i].kind == OpenedPoly::Kind::vanishing) continue;
    for (std::size_t j = 0; j < layout.polys[i].rotations.size(); ++j) {
      auto v = tr.read_scalar();
      if (!v) return fail(v.error().context("proof refused"));
      evals[i].push_back(*v);
    }
  }

  // Where each polynomial sits in the layout.
  std::map<std::tuple<OpenedPoly::Kind, std::size_t, std::size_t>, std::size_t> where;
  for (std::size_t i = 0; i < layout.polys.size(); ++i)
    where[{layout.polys[i].kind, layout.polys[i].instance, layout.polys[i].index}] = i;
  auto eval = [&](OpenedPoly::Kind kind, std::size_t m, std::size_t index, std::int64_t rot) {
    const std::size_t i = where.at({kind, m, index});
    return evals[i][position(layout.polys[i].rotations, rot)];
  };

  // l_0, l_last = l_u and l_blind = l_{u+1} + ... + l_{n-1} at x.
  const Fp l0 = dom.lagrange_at(x, 0, 1)[0];
  const auto tail = dom.lagrange_at(x, static_cast<long>(u), static_cast<long>(n));
  const Fp l_last = tail[0];
  Fp l_blind = Fp::zero();
  for (std::size_t i = 1; i < tail.size(); ++i) l_blind += tail[i];
  const Fp l_active = Fp::one() - l_last - l_blind;

  // Instance columns at x w^r: sum of v_j L_j(x w^r), the L_j shared by all instances.
  std::size_t longest = 0;
  for (const auto& pub : public_inputs)
    for (const auto& col : pub) longest = std::max(longest, col.size());
  // The gates and lookup inputs as one compiled program.
  std::shared_ptr<const Evaluator> compiled = vk.evaluator;
  if (!compiled) compiled = std::make_shared<const Evaluator>(cs);
  const std::vector<Query> program_queries = compiled->queries();
  // The L_j at each rotation the instance columns are read at, computed
  // before the instances are evaluated in parallel, which only read them.
  std::map<std::int64_t, std::vector<Fp>> lagrange;
  auto need_lagrange = [&](std::int64_t rot) {
    if (!lagrange.contains(rot))
      lagrange.emplace(rot, longest ? dom.lagrange_at(dom.rotate(x, rot), 0, static_cast<long>(longest))
                                    : std::vector<Fp>{});
  };
  for (const auto& qq : program_queries)
    if (qq.column.kind == ColumnKind::instance) need_lagrange(qq.rotation);
  for (const auto& c : cs.equality())
    if (c.kind == ColumnKind::instance) need_lagrange(0);
  auto instance_at = [&](std::size_t m, std::uint32_t c, std::int64_t rot) {
    const auto& l = lagrange.at(rot);
    Fp acc = Fp::zero();
    const auto& col = public_inputs[m][c];
    for (std::size_t j = 0; j < col.size(); ++j) acc += col[j] * l[j];
    return acc;
  };
  auto query_at = [&](std::size_t m, const Query& q) {
    switch (q.column.kind) {
      case ColumnKind::advice:
        return eval(OpenedPoly::Kind::advice, m, q.column.index, q.rotation);
      case ColumnKind::fixed:
        return eval(OpenedPoly::Kind::fixed, 0, q.column.index, q.rotation);
      case ColumnKind::instance:
        return instance_at(m, q.column.index, q.rotation);
    }
    return Fp::zero();
  };

  // The numerator at x, folded with y in the prover's order. Each instance
  // folds its own terms on the pool; the instances' folds are then joined in
  // order, which gives exactly the single fold over all terms.
  const auto& eq = cs.equality();
  const std::size_t chunk = cs.permutation_chunk();
  const Fp delta = permutation_delta();
  std::size_t gate_terms = 0;
  for (const auto& g : cs.gates()) gate_terms += g.constraints.size();
  auto numerator_of = [&](std::size_t m, std::size_t& terms) {
    Fp acc = Fp::zero();
    terms = 0;
    auto fold = [&](const Fp& term) {
      acc = acc * y + term;
      ++terms;
    };
    std::vector<Fp> values(program_queries.size());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = query_at(m, program_queries[i]);
    std::vector<Fp> inputs(nl);
    acc = compiled->evaluate_point(values, y, theta, inputs);
    terms = gate_terms;
    if (chunks > 0) {
      using K = OpenedPoly::Kind;
      fold(l0 * (Fp::one() - eval(K::permutation, m, 0, 0)));
      const Fp zl = eval(K::permutation, m, chunks - 1, 0);
      fold(l_last * (zl.square() - zl));
      for (std::size_t a = 1; a < chunks; ++a)
        fold(l0 * (eval(K::permutation, m, a, 0) - eval(K::permutation, m, a - 1, static_cast<std::int64_t>(u))));
      Fp delta_i = Fp::one();
      for (std::size_t a = 0; a < chunks; ++a) {
        Fp left = eval(K::permutation, m, a, 1);
        Fp right = eval(K::permutation, m, a, 0);
        for (std::size_t i = a * chunk; i < std::min(eq.size(), (a + 1) * chunk); ++i) {
          const Fp v = query_at(m, Query{eq[i], 0});
          left *= v + beta * eval(K::sigma, 0, i, 0) + gamma;
          right *= v + beta * delta_i * x + gamma;
          delta_i *= delta;
        }
        fold(l_active * (left - right));
      }
    }
    for (std::size_t l = 0; l < nl; ++l) {
      using K = OpenedPoly::Kind;
      const Lookup& lk = cs.lookups()[l];
      const Fp a = inputs[l];
      Fp s = Fp::zero();
      for (const auto& t : lk.table) s = s * theta + eval(K::fixed, 0, t.index, 0);
      const Fp z = eval(K::lookup_product, m, l, 0);
      const Fp z_next = eval(K::lookup_product, m, l, 1);
      const Fp ap = eval(K::lookup_input, m, l, 0);
      const Fp ap_prev = eval(K::lookup_input, m, l, -1);
      const Fp sp = eval(K::lookup_table, m, l, 0);
      fold(l0 * (Fp::one() - z));
      fold(l_last * (z.square() - z));
      fold(l_active * (z_next * (ap + beta) * (sp + gamma) - z * (a + beta) * (s + gamma)));
      fold(l0 * (ap - sp));
      fold(l_active * (ap - sp) * (ap - ap_prev));
    }
    return acc;
  };
  std::vector<Fp> parts(M);
  std::vector<std::size_t> terms(M);
  parallel_for(M, [&](std::size_t begin, std::size_t end) {
    for (std::size_t m = begin; m < end; ++m) parts[m] = numerator_of(m, terms[m]);
  });
  Fp acc = Fp::zero();
  for (std::size_t m = 0; m < M; ++m) acc = acc * y.pow_vartime(terms[m]) + parts[m];
  const Fp h_eval = acc * tx.inverse();
  evals[where.at({OpenedPoly::Kind::vanishing, 0, 0})] = {h_eval};

  // Multipoint opening.
  const Fp x1 = tr.squeeze_challenge();
  const Fp x2 = tr.squeeze_challenge();
  std::vector<VestaPoint> f_c;
  if (auto r = read_points(1, f_c); !r) return r;
  const Fp x3 = tr.squeeze_challenge();
  const std::size_t nsets = layout.sets.size();
  std::vector<Fp> us;
  for (std::size_t s = 0; s < nsets; ++s) {
    auto v = tr.read_scalar();
    if (!v) return fail(v.error().context("proof refused"));
    us.push_back(*v);
  }
  const Fp x4 = tr.squeeze_challenge();

  std::vector<std::vector<Fp>> points(nsets);
  for (std::size_t s = 0; s < nsets; ++s)
    for (auto r : layout.sets[s]) {
      points[s].push_back(dom.rotate(x, r));
      if (points[s].back() == x3) return refuse("the challenge x3 is an opening point");
    }

  // Per set: the folded evaluations at its points and the folded commitment.
  std::vector<std::vector<Fp>> q_evals(nsets);
  std::vector<std::size_t> count(nsets, 0);
  for (std::size_t s = 0; s < nsets; ++s) q_evals[s].assign(layout.sets[s].size(), Fp::zero());
  for (std::size_t i = 0; i < layout.polys.size(); ++i) {
    const auto& o = layout.polys[i];
    ++count[o.set];
    for (std::size_t k = 0; k < layout.sets[o.set].size(); ++k)
      q_evals[o.set][k] = q_evals[o.set][k] * x1 + evals[i][position(o.rotations, layout.sets[o.set][k])];
  }
  Msm msm(params, static_cast<int>(vk.k));
  msm.add_point(Fp::one(), f_c[0]);
  std::vector<Fp> set_weight(nsets);
  {
    Fp w = x4;
    for (std::size_t s = 0; s < nsets; ++s) {
      set_weight[s] = w;
      w *= x4;
    }
  }
  std::vector<std::size_t> seen(nsets, 0);
  std::vector<Fp> x1_pow(1, Fp::one());
  for (std::size_t s = 0; s < nsets; ++s)
    while (x1_pow.size() < count[s]) x1_pow.push_back(x1_pow.back() * x1);
  const Fp xn = x.pow_vartime(n);
  for (std::size_t i = 0; i < layout.polys.size(); ++i) {
    const auto& o = layout.polys[i];
    const std::size_t later = count[o.set] - 1 - seen[o.set]++;
    const Fp scalar = set_weight[o.set] * x1_pow[later];
    using K = OpenedPoly::Kind;
    switch (o.kind) {
      case K::advice:
        msm.add_point(scalar, advice[o.instance][o.index]);
        break;
      case K::fixed:
        msm.add_point(scalar, VestaPoint(vk.fixed_commitments[o.index]));
        break;
      case K::random:
        msm.add_point(scalar, random_c[0]);
        break;
      case K::sigma:
        msm.add_point(scalar, VestaPoint(vk.permutation_commitments[o.index]));
        break;
      case K::permutation:
        msm.add_point(scalar, perm_z[o.instance][o.index]);
        break;
      case K::lookup_product:
        msm.add_point(scalar, lookup_z[o.instance][o.index]);
        break;
      case K::lookup_input:
        msm.add_point(scalar, a_perm[o.instance][o.index]);
        break;
      case K::lookup_table:
        msm.add_point(scalar, s_perm[o.instance][o.index]);
        break;
      case K::vanishing: {
        Fp f = scalar;
        for (const auto& hp : h_pieces) {
          msm.add_point(f, hp);
          f *= xn;
        }
        break;
      }
    }
  }
  // v = f(x3) + sum x4^(s+1) q_s(x3), f(x3) from the q_s(x3) and each set's interpolation.
  // Every denominator (each set's vanishing product at x3, then its
  // interpolation denominators) inverted at once.
  Fp v = Fp::zero();
  {
    std::vector<Fp> inv;
    for (std::size_t s = 0; s < nsets; ++s) {
      const auto& pts = points[s];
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
    pasta::batch_invert_vartime(std::span<Fp>(inv));
    std::size_t next = 0;
    Fp x2s = Fp::one();
    for (std::size_t s = 0; s < nsets; ++s) {
      const auto& pts = points[s];
      const Fp vanish_inv = inv[next++];
      Fp r = Fp::zero();
      for (std::size_t k = 0; k < pts.size(); ++k) {
        Fp num = Fp::one();
        for (std::size_t l = 0; l < pts.size(); ++l)
          if (l != k) num *= x3 - pts[l];
        r += q_evals[s][k] * num * inv[next++];
      }
      v += x2s * (us[s] - r) * vanish_inv + set_weight[s] * us[s];
      x2s *= x2;
    }
  }
  auto check = ipa_verify_deferred(params, tr, std::move(msm), x3, v);
  if (!check) return fail(check.error().context("proof refused"));
  if (auto r = tr.finish(); !r) return fail(r.error().context("proof refused"));
  if (!check->is_identity()) return refuse("the opening does not hold");
  return {};
}

}  // namespace zuv::zk
