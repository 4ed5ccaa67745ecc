#include "zk/prover.hpp"

#include <algorithm>
#include <optional>

#include "common/parallel.hpp"
#include "zk/checker.hpp"
#include "zk/evaluator.hpp"
#include "zk/ipa.hpp"
#include "zk/testing.hpp"
#include "zk/transcript.hpp"

namespace zuv::zk {

namespace {

struct Options {
  bool checked = true;
  testing::Cheats cheats;
  bool debug_check = true;
};

// A committed polynomial: its values on the rows, coefficients, blinding factor.
struct Poly {
  std::vector<Fp> values;
  std::vector<Fp> coeffs;
  Fp blind;
};

Fp evaluate_at(std::span<const Fp> coeffs, const Fp& x) {
  Fp acc = Fp::zero();
  for (std::size_t i = coeffs.size(); i-- > 0;) acc = acc * x + coeffs[i];
  return acc;
}

// Total order on field elements (by their limbs) for grouping equal values.
bool limb_less(const Fp& a, const Fp& b) { return a.mont() < b.mont(); }

struct LookupPoly {
  std::vector<Fp> inputs, table;  // compressed, on the usable rows
  Poly a_perm, s_perm, z;
};

struct Instance {
  std::vector<std::vector<Fp>> instance_values;  // per instance column, n rows
  std::vector<Poly> advice;
  std::vector<LookupPoly> lookups;
  std::vector<Poly> permutation;
};

class Prover {
 public:
  Prover(const Params& params, const ProvingKey& pk, std::span<const Assignment> asgs, Rng& rng, Options opt)
      : params_(params),
        pk_(pk),
        vk_(pk.vk),
        cs_(pk.vk.cs),
        dom_(*pk.vk.domain),
        asgs_(asgs),
        rng_(rng),
        opt_(opt),
        n_(dom_.n()),
        u_(vk_.usable_rows()),
        e_(dom_.extended_n()),
        step_(e_ / n_) {}

  // The proof, or nothing when a challenge was refused and the caller should
  // start again with fresh blinding.
  Result<std::optional<std::vector<std::uint8_t>>> run(std::size_t length);

 private:
  Poly commit_values(std::vector<Fp> values);
  void blind_rows(std::vector<Fp>& values, std::size_t from);
  Fp row_value(const Instance& inst, const Query& q, std::size_t row) const;
  Result<void> permute_lookup(LookupPoly& lp, const std::string& name);
  bool permutation_products(Instance& inst);
  bool lookup_products(Instance& inst);
  std::vector<Fp> quotient(std::vector<Instance>& insts);

  const Params& params_;
  const ProvingKey& pk_;
  const VerifyingKey& vk_;
  const ConstraintSystem& cs_;
  const Domain& dom_;
  std::span<const Assignment> asgs_;
  Rng& rng_;
  Options opt_;
  std::size_t n_, u_, e_, step_;
  TranscriptWriter tw_;
  Fp theta_, beta_, gamma_, y_;
};

void Prover::blind_rows(std::vector<Fp>& values, std::size_t from) {
  for (std::size_t r = from; r < n_; ++r) values[r] = random_scalar(rng_);
}

Poly Prover::commit_values(std::vector<Fp> values) {
  Poly p;
  p.values = std::move(values);
  p.coeffs = p.values;
  dom_.ifft(p.coeffs);
  p.blind = random_scalar(rng_);
  tw_.write_point(ipa_commit(params_, p.coeffs, p.blind));
  return p;
}

Fp Prover::row_value(const Instance& inst, const Query& q, std::size_t row) const {
  const std::size_t r = (row + static_cast<std::size_t>(static_cast<std::int64_t>(n_) + q.rotation)) % n_;
  switch (q.column.kind) {
    case ColumnKind::advice:
      return inst.advice[q.column.index].values[r];
    case ColumnKind::fixed:
      return pk_.fixed_values[q.column.index][r];
    case ColumnKind::instance:
      return inst.instance_values[q.column.index][r];
  }
  return Fp::zero();
}

// A' holds the inputs with equal values side by side; S' holds, on the first
// row of each run, the same value taken from the table, elsewhere the table's
// remaining values.
Result<void> Prover::permute_lookup(LookupPoly& lp, const std::string& name) {
  std::vector<Fp> a = lp.inputs;
  std::vector<Fp> s = lp.table;
  std::sort(a.begin(), a.end(), limb_less);
  std::sort(s.begin(), s.end(), limb_less);
  std::vector<Fp> s_perm(u_);
  std::vector<bool> filled(u_, false);
  std::vector<Fp> leftover;
  std::size_t p = 0;
  for (std::size_t i = 0; i < u_; ++i) {
    if (i > 0 && a[i] == a[i - 1]) continue;
    while (p < u_ && limb_less(s[p], a[i])) leftover.push_back(s[p++]);
    if (p < u_ && s[p] == a[i]) {
      s_perm[i] = s[p++];
      filled[i] = true;
      continue;
    }
    if (opt_.checked) return fail("lookup \"" + name + "\": an input is not in the table");
    // Proving anyway. Without the cheat the row breaks the rule A' = S' or
    // A' = A'(w^-1). With it, the missing value is replaced in A' by the
    // value above it (or, on row 0, by the table's first value), so that A'
    // and S' keep their shape and only the product could tell.
    if (!opt_.cheats.zero_lookup_tail) continue;
    const Fp missing = a[i];
    Fp stand_in;
    if (i > 0) {
      stand_in = a[i - 1];
    } else {
      if (p < u_) {
        stand_in = s[p++];
      } else {
        stand_in = leftover.back();
        leftover.pop_back();
      }
      s_perm[0] = stand_in;
      filled[0] = true;
    }
    for (std::size_t j = i; j < u_ && a[j] == missing; ++j) a[j] = stand_in;
  }
  while (p < u_) leftover.push_back(s[p++]);
  std::size_t next = 0;
  for (std::size_t i = 0; i < u_; ++i)
    if (!filled[i]) s_perm[i] = next < leftover.size() ? leftover[next++] : Fp::zero();
  std::vector<Fp> av(n_), sv(n_);
  std::copy(a.begin(), a.end(), av.begin());
  std::copy(s_perm.begin(), s_perm.end(), sv.begin());
  blind_rows(av, u_);
  blind_rows(sv, u_);
  lp.a_perm = commit_values(std::move(av));
  lp.s_perm = commit_values(std::move(sv));
  return {};
}

// Z_0(w^0) = 1; Z_a(w^0) = Z_{a-1}(w^u); Z(w^{j+1}) = Z(w^j) prod (v + beta delta^i w^j + gamma) /
// prod (v + beta sigma_i(w^j) + gamma) over the chunk's columns, for j < u. False when a
// denominator is zero (the challenges were unlucky).
bool Prover::permutation_products(Instance& inst) {
  const auto& eq = cs_.equality();
  const std::size_t m = cs_.permutation_chunk();
  const std::size_t chunks = cs_.permutation_chunks();
  const Fp delta = permutation_delta();
  std::vector<Fp> omega_pow(u_);
  omega_pow[0] = Fp::one();
  for (std::size_t j = 1; j < u_; ++j) omega_pow[j] = omega_pow[j - 1] * dom_.omega();
  Fp last = Fp::one();
  Fp delta_i = Fp::one();
  for (std::size_t a = 0; a < chunks; ++a) {
    const std::size_t first = a * m, end = std::min(eq.size(), first + m);
    std::vector<Fp> num(u_, Fp::one()), den(u_, Fp::one());
    std::vector<Fp> deltas;
    for (std::size_t i = first; i < end; ++i) {
      deltas.push_back(delta_i);
      delta_i = delta_i * delta;
    }
    parallel_for(u_, [&](std::size_t b, std::size_t e) {
      for (std::size_t j = b; j < e; ++j) {
        for (std::size_t i = first; i < end; ++i) {
          const Fp v = row_value(inst, Query{eq[i], 0}, j);
          num[j] *= v + beta_ * deltas[i - first] * omega_pow[j] + gamma_;
          den[j] *= v + beta_ * pk_.sigma_values[i][j] + gamma_;
        }
      }
    }, 64);
    for (const auto& d : den)
      if (d.is_zero()) return false;
    pasta::batch_invert_vartime<Fp>(den);
    std::vector<Fp> z(n_);
    z[0] = last;
    for (std::size_t j = 0; j < u_; ++j) z[j + 1] = z[j] * num[j] * den[j];
    last = z[u_];
    if (opt_.cheats.zero_permutation_tail) {
      for (std::size_t j = a == 0 ? 1 : 0; j <= u_; ++j) z[j] = Fp::zero();
      last = Fp::zero();
    }
    blind_rows(z, u_ + 1);
    inst.permutation.push_back(Poly{std::move(z), {}, Fp::zero()});
  }
  return true;
}

// Z(w^0) = 1; Z(w^{j+1}) = Z(w^j) (A_j + beta)(S_j + gamma) / ((A'_j + beta)(S'_j + gamma)).
bool Prover::lookup_products(Instance& inst) {
  for (auto& lp : inst.lookups) {
    std::vector<Fp> num(u_), den(u_);
    parallel_for(u_, [&](std::size_t b, std::size_t e) {
      for (std::size_t j = b; j < e; ++j) {
        num[j] = (lp.inputs[j] + beta_) * (lp.table[j] + gamma_);
        den[j] = (lp.a_perm.values[j] + beta_) * (lp.s_perm.values[j] + gamma_);
      }
    }, 64);
    for (const auto& d : den)
      if (d.is_zero()) return false;
    pasta::batch_invert_vartime<Fp>(den);
    std::vector<Fp> z(n_);
    z[0] = Fp::one();
    for (std::size_t j = 0; j < u_; ++j) z[j + 1] = z[j] * num[j] * den[j];
    if (opt_.cheats.zero_lookup_tail)
      for (std::size_t j = 1; j <= u_; ++j) z[j] = Fp::zero();
    blind_rows(z, u_ + 1);
    lp.z = Poly{std::move(z), {}, Fp::zero()};
  }
  return true;
}

// The numerator of h over the extended coset, every instance's constraints
// folded with powers of y, divided by t.
std::vector<Fp> Prover::quotient(std::vector<Instance>& insts) {
  const Fp delta = permutation_delta();
  const auto& eq = cs_.equality();
  const std::size_t m = cs_.permutation_chunk();
  const std::size_t chunks = cs_.permutation_chunks();
  const std::size_t u_shift = (u_ * step_) % e_;
  const std::size_t mask = e_ - 1;
  const Evaluator& evaluator = *pk_.evaluator;

  // What every instance shares, on the coset: each compressed table plus
  // gamma, and per equality column beta sigma_i + gamma and beta delta^i X + gamma.
  std::vector<Fp> deltas(eq.size());
  for (std::size_t i = 0; i < eq.size(); ++i) deltas[i] = i == 0 ? Fp::one() : deltas[i - 1] * delta;
  std::vector<std::vector<Fp>> table_gamma(cs_.lookups().size()), sigma_term(eq.size()), id_term(eq.size());
  parallel_for(table_gamma.size() + eq.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t t = b; t < e; ++t) {
      if (t < table_gamma.size()) {
        std::vector<Fp> v(e_, Fp::zero());
        for (const auto& col : cs_.lookups()[t].table) {
          const auto& f = pk_.fixed_cosets[col.index];
          for (std::size_t j = 0; j < e_; ++j) v[j] = v[j] * theta_ + f[j];
        }
        for (auto& x : v) x += gamma_;
        table_gamma[t] = std::move(v);
        continue;
      }
      const std::size_t i = t - table_gamma.size();
      const Fp bd = beta_ * deltas[i];
      sigma_term[i].resize(e_);
      id_term[i].resize(e_);
      for (std::size_t j = 0; j < e_; ++j) {
        sigma_term[i][j] = beta_ * pk_.sigma_cosets[i][j] + gamma_;
        id_term[i][j] = bd * pk_.x[j] + gamma_;
      }
    }
  });

  std::vector<Fp> acc(e_, Fp::zero());
  for (auto& inst : insts) {
    // Every committed polynomial of the instance on the coset: one task per
    // polynomial, each transform on one thread.
    const std::size_t nl = inst.lookups.size();
    std::vector<std::vector<Fp>> advice(inst.advice.size()), instance(inst.instance_values.size());
    std::vector<std::vector<Fp>> perm(chunks), lz(nl), la(nl), ls(nl);
    std::vector<std::pair<const std::vector<Fp>*, std::vector<Fp>*>> tasks;
    for (std::size_t c = 0; c < advice.size(); ++c) tasks.emplace_back(&inst.advice[c].coeffs, &advice[c]);
    for (std::size_t a = 0; a < chunks; ++a) tasks.emplace_back(&inst.permutation[a].coeffs, &perm[a]);
    for (std::size_t l = 0; l < nl; ++l) {
      tasks.emplace_back(&inst.lookups[l].z.coeffs, &lz[l]);
      tasks.emplace_back(&inst.lookups[l].a_perm.coeffs, &la[l]);
      tasks.emplace_back(&inst.lookups[l].s_perm.coeffs, &ls[l]);
    }
    parallel_for(tasks.size() + instance.size(), [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) {
        if (i < tasks.size()) *tasks[i].second = dom_.coeff_to_extended(*tasks[i].first);
        else instance[i - tasks.size()] = dom_.lagrange_to_extended(inst.instance_values[i - tasks.size()]);
      }
    });

    const CosetColumns cols{advice, pk_.fixed_cosets, instance, e_, step_};
    std::vector<std::vector<Fp>> inputs;
    evaluator.evaluate(cols, y_, theta_, acc, inputs);

    auto column_at = [&](Column c, std::size_t j) -> const Fp& {
      switch (c.kind) {
        case ColumnKind::advice:
          return advice[c.index][j];
        case ColumnKind::fixed:
          return pk_.fixed_cosets[c.index][j];
        case ColumnKind::instance:
          return instance[c.index][j];
      }
      return advice[c.index][j];
    };
    parallel_for(e_, [&](std::size_t b, std::size_t end) {
      for (std::size_t j = b; j < end; ++j) {
        Fp h = acc[j];
        const Fp& l0 = pk_.l0[j];
        const Fp& ll = pk_.l_last[j];
        const Fp& act = pk_.l_active[j];
        const std::size_t jn = (j + step_) & mask;
        if (chunks > 0) {
          h = h * y_ + l0 * (Fp::one() - perm[0][j]);
          const Fp& zl = perm[chunks - 1][j];
          h = h * y_ + ll * (zl.square() - zl);
          for (std::size_t a = 1; a < chunks; ++a) h = h * y_ + l0 * (perm[a][j] - perm[a - 1][(j + u_shift) & mask]);
          for (std::size_t a = 0; a < chunks; ++a) {
            Fp left = perm[a][jn], right = perm[a][j];
            for (std::size_t i = a * m; i < std::min(eq.size(), (a + 1) * m); ++i) {
              const Fp& v = column_at(eq[i], j);
              left *= v + sigma_term[i][j];
              right *= v + id_term[i][j];
            }
            h = h * y_ + act * (left - right);
          }
        }
        for (std::size_t l = 0; l < lz.size(); ++l) {
          const Fp& z = lz[l][j];
          const Fp& ap = la[l][j];
          const Fp& sp = ls[l][j];
          h = h * y_ + l0 * (Fp::one() - z);
          h = h * y_ + ll * (z.square() - z);
          h = h * y_ +
              act * (lz[l][jn] * (ap + beta_) * (sp + gamma_) - z * (inputs[l][j] + beta_) * table_gamma[l][j]);
          h = h * y_ + l0 * (ap - sp);
          h = h * y_ + act * (ap - sp) * (ap - la[l][(j + e_ - step_) & mask]);
        }
        acc[j] = h;
      }
    }, 256);
  }
  dom_.divide_by_vanishing(acc);
  return dom_.extended_to_coeff(std::move(acc));
}

Result<std::optional<std::vector<std::uint8_t>>> Prover::run(std::size_t length) {
  const std::size_t M = asgs_.size();
  const ProofLayout layout = proof_layout(vk_, M);
  if (length < layout.bytes())
    return fail("a proof of " + std::to_string(M) + " instances needs " + std::to_string(layout.bytes()) +
                " bytes, more than the " + std::to_string(length) + " asked for");

  tw_ = TranscriptWriter();
  tw_.common_scalar(vk_.digest_scalar());
  tw_.common_scalar(Fp::from_u64(M));
  std::vector<Instance> insts(M);
  for (std::size_t m = 0; m < M; ++m) {
    const auto& pub = asgs_[m].public_inputs();
    for (const auto& col : pub) {
      tw_.common_scalar(Fp::from_u64(col.size()));
      for (const auto& v : col) tw_.common_scalar(v);
    }
    for (std::uint32_t c = 0; c < cs_.num_instance(); ++c)
      insts[m].instance_values.push_back(asgs_[m].column(InstanceColumn{c}));
  }

  // Advice: the assigned rows, then random rows.
  for (std::size_t m = 0; m < M; ++m)
    for (std::uint32_t c = 0; c < cs_.num_advice(); ++c) {
      std::vector<Fp> v = asgs_[m].column(AdviceColumn{c});
      blind_rows(v, u_);
      insts[m].advice.push_back(commit_values(std::move(v)));
    }
  theta_ = tw_.squeeze_challenge();

  // Lookups: compressed inputs and tables on the usable rows, then A', S'.
  for (std::size_t m = 0; m < M; ++m) {
    for (const auto& l : cs_.lookups()) {
      LookupPoly lp;
      lp.inputs.assign(u_, Fp::zero());
      lp.table.assign(u_, Fp::zero());
      parallel_for(u_, [&](std::size_t b, std::size_t e) {
        for (std::size_t j = b; j < e; ++j) {
          Fp a = Fp::zero(), s = Fp::zero();
          for (const auto& in : l.inputs)
            a = a * theta_ + in.evaluate([](Selector) { return Fp::zero(); },
                                         [&](const Query& q) { return row_value(insts[m], q, j); });
          for (const auto& t : l.table) s = s * theta_ + pk_.fixed_values[t.index][j];
          lp.inputs[j] = a;
          lp.table[j] = s;
        }
      }, 64);
      if (auto r = permute_lookup(lp, l.name); !r) return fail(r.error().context("instance " + std::to_string(m)));
      insts[m].lookups.push_back(std::move(lp));
    }
  }
  beta_ = tw_.squeeze_challenge();
  gamma_ = tw_.squeeze_challenge();

  for (std::size_t m = 0; m < M; ++m) {
    if (!permutation_products(insts[m]) || !lookup_products(insts[m])) return std::optional<std::vector<std::uint8_t>>();
    for (auto& p : insts[m].permutation) p = commit_values(std::move(p.values));
    for (auto& lp : insts[m].lookups) lp.z = commit_values(std::move(lp.z.values));
  }

  // The random polynomial that hides h'(x3) in the opening.
  Poly random;
  random.coeffs.resize(n_);
  for (auto& c : random.coeffs) c = random_scalar(rng_);
  random.blind = random_scalar(rng_);
  tw_.write_point(ipa_commit(params_, random.coeffs, random.blind));
  y_ = tw_.squeeze_challenge();

  std::vector<Fp> h = quotient(insts);
  const std::size_t d = cs_.degree();
  // h has degree at most d(n - 1) - n when every constraint holds.
  const std::size_t bound = d * (n_ - 1) - n_;
  if (opt_.checked)
    for (std::size_t i = bound + 1; i < h.size(); ++i)
      if (!h[i].is_zero()) return fail("the assignment does not satisfy the circuit (the quotient is not a polynomial)");
  std::vector<Poly> pieces(d - 1);
  for (std::size_t i = 0; i + 1 < d; ++i) {
    const auto first = h.begin() + static_cast<std::ptrdiff_t>(i * n_);
    pieces[i].coeffs.assign(first, first + static_cast<std::ptrdiff_t>(n_));
    pieces[i].blind = random_scalar(rng_);
    tw_.write_point(ipa_commit(params_, pieces[i].coeffs, pieces[i].blind));
  }
  const Fp x = tw_.squeeze_challenge();
  if (dom_.refused_challenge(x)) return std::optional<std::vector<std::uint8_t>>();
  // h'(X) = sum x^(ni) h_i(X), the polynomial the verifier's combination H' commits to.
  Poly hx;
  hx.coeffs.assign(n_, Fp::zero());
  hx.blind = Fp::zero();
  {
    const Fp xn = x.pow_vartime(n_);
    Fp f = Fp::one();
    for (const auto& p : pieces) {
      for (std::size_t i = 0; i < n_; ++i) hx.coeffs[i] += f * p.coeffs[i];
      hx.blind += f * p.blind;
      f *= xn;
    }
  }

  // Evaluations, in the layout's order.
  auto poly_of = [&](const OpenedPoly& o) -> const Poly& {
    switch (o.kind) {
      case OpenedPoly::Kind::advice:
        return insts[o.instance].advice[o.index];
      case OpenedPoly::Kind::permutation:
        return insts[o.instance].permutation[o.index];
      case OpenedPoly::Kind::lookup_product:
        return insts[o.instance].lookups[o.index].z;
      case OpenedPoly::Kind::lookup_input:
        return insts[o.instance].lookups[o.index].a_perm;
      case OpenedPoly::Kind::lookup_table:
        return insts[o.instance].lookups[o.index].s_perm;
      case OpenedPoly::Kind::random:
        return random;
      case OpenedPoly::Kind::vanishing:
      case OpenedPoly::Kind::fixed:
      case OpenedPoly::Kind::sigma:
        break;
    }
    return hx;
  };
  auto coeffs_of = [&](const OpenedPoly& o) -> std::span<const Fp> {
    if (o.kind == OpenedPoly::Kind::fixed) return pk_.fixed_coeffs[o.index];
    if (o.kind == OpenedPoly::Kind::sigma) return pk_.sigma_coeffs[o.index];
    return poly_of(o).coeffs;
  };
  auto blind_of = [&](const OpenedPoly& o) {
    if (o.kind == OpenedPoly::Kind::fixed || o.kind == OpenedPoly::Kind::sigma) return Fp::zero();
    return poly_of(o).blind;
  };
  std::vector<std::vector<Fp>> evals(layout.polys.size());
  parallel_for(layout.polys.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      for (auto r : layout.polys[i].rotations) evals[i].push_back(evaluate_at(coeffs_of(layout.polys[i]), dom_.rotate(x, r)));
  });
  for (std::size_t i = 0; i < layout.polys.size(); ++i)
    if (layout.polys[i].kind != OpenedPoly::Kind::vanishing)
      for (const auto& v : evals[i]) tw_.write_scalar(v);

  // Multipoint opening: per point set, q_s = fold of its polynomials by x1.
  const Fp x1 = tw_.squeeze_challenge();
  const Fp x2 = tw_.squeeze_challenge();
  const std::size_t nsets = layout.sets.size();
  std::vector<std::vector<Fp>> q(nsets, std::vector<Fp>(n_, Fp::zero()));
  std::vector<Fp> q_blind(nsets, Fp::zero());
  for (std::size_t i = 0; i < layout.polys.size(); ++i) {
    const auto& o = layout.polys[i];
    const auto c = coeffs_of(o);
    auto& qs = q[o.set];
    for (std::size_t j = 0; j < n_; ++j) qs[j] = qs[j] * x1 + c[j];
    q_blind[o.set] = q_blind[o.set] * x1 + blind_of(o);
  }
  // f = sum x2^s q_s / prod (X - x w^r): the quotient by each root in turn,
  // remainders dropped (q_s minus its interpolation divides exactly).
  std::vector<Fp> f(n_, Fp::zero());
  Fp f_blind = random_scalar(rng_);
  {
    Fp x2s = Fp::one();
    for (std::size_t s = 0; s < nsets; ++s) {
      std::vector<Fp> g = q[s];
      for (auto r : layout.sets[s]) {
        const Fp pt = dom_.rotate(x, r);
        Fp carry = Fp::zero();
        for (std::size_t j = g.size(); j-- > 0;) {
          const Fp c = g[j] + carry * pt;
          g[j] = carry;
          carry = c;
        }
      }
      for (std::size_t j = 0; j < n_; ++j) f[j] += x2s * g[j];
      x2s *= x2;
    }
  }
  tw_.write_point(ipa_commit(params_, f, f_blind));
  const Fp x3 = tw_.squeeze_challenge();
  for (const auto& set : layout.sets)
    for (auto r : set)
      if (x3 == dom_.rotate(x, r)) return std::optional<std::vector<std::uint8_t>>();
  for (std::size_t s = 0; s < nsets; ++s) tw_.write_scalar(evaluate_at(q[s], x3));
  const Fp x4 = tw_.squeeze_challenge();
  // p = f + sum x4^(s+1) q_s, opened at x3.
  std::vector<Fp> p = f;
  Fp p_blind = f_blind;
  {
    Fp w = x4;
    for (std::size_t s = 0; s < nsets; ++s) {
      for (std::size_t j = 0; j < n_; ++j) p[j] += w * q[s][j];
      p_blind += w * q_blind[s];
      w *= x4;
    }
  }
  ipa_open(params_, tw_, rng_, p, p_blind, x3);
  if (tw_.bytes().size() != layout.bytes())
    return fail("internal: the proof has " + std::to_string(tw_.bytes().size()) + " bytes, its layout " +
                std::to_string(layout.bytes()));
  auto out = tw_.finish(length);
  if (!out) return fail(out.error());
  return std::optional<std::vector<std::uint8_t>>(std::move(*out));
}

Result<std::vector<std::uint8_t>> prove(const Params& params, const ProvingKey& pk, std::span<const Assignment> asgs,
                                        Rng& rng, std::size_t length, const Options& opt) {
  if (asgs.empty()) return fail("no instances to prove");
  for (std::size_t m = 0; m < asgs.size(); ++m) {
    const Assignment& a = asgs[m];
    const std::string which = "instance " + std::to_string(m);
    if (a.error()) return fail(a.error()->context(which + ": the assignment was misused"));
    if (a.k() != pk.vk.k)
      return fail(which + ": the assignment has 2^" + std::to_string(a.k()) + " rows, the key 2^" +
                  std::to_string(pk.vk.k));
    if (a.cs().num_advice() != pk.vk.cs.num_advice() || a.cs().num_instance() != pk.vk.cs.num_instance() ||
        a.cs().num_fixed() != pk.circuit_fixed)
      return fail(which + ": the assignment is of another circuit");
    if (opt.checked && structure_digest(a) != pk.structure)
      return fail(which + ": the assignment's fixed columns, selectors or copies differ from the key's");
#ifndef NDEBUG
    if (opt.checked && opt.debug_check)
      if (auto r = check_assignment(a.cs(), a); !r)
        return fail(r.error().context(which + ": the assignment does not satisfy the circuit"));
#endif
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    Prover prover(params, pk, asgs, rng, opt);
    auto r = prover.run(length);
    if (!r) return fail(r.error());
    if (*r) return std::move(**r);
  }
  return fail("proving: challenges were refused eight times");
}

}  // namespace

Result<std::vector<std::uint8_t>> create_proof(const Params& params, const ProvingKey& pk,
                                               std::span<const Assignment> instances, Rng& rng, std::size_t length,
                                               ProveOptions options) {
  Options opt;
  opt.debug_check = options.debug_check;
  return prove(params, pk, instances, rng, length, opt);
}

namespace testing {

Result<std::vector<std::uint8_t>> create_proof_unchecked(const Params& params, const ProvingKey& pk,
                                                         std::span<const Assignment> instances, Rng& rng,
                                                         std::size_t length, Cheats cheats) {
  return prove(params, pk, instances, rng, length, Options{false, cheats});
}

}  // namespace testing

}  // namespace zuv::zk
