// The test-only dishonest provers of the argument and the view of its
// residuals at x (zk/testing.hpp). Built into zuv_zk_testing alone.
#include <algorithm>

#include "zk/lookup.hpp"
#include "zk/permutation.hpp"
#include "zk/prover_seam.hpp"
#include "zk/testing.hpp"
#include "zk/testing/lookup_stand_in.hpp"

namespace zuv::zk::testing {

namespace {

using C = ArgumentCheat;

Fp evaluate(std::span<const Fp> coeffs, const Fp& x) {
  Fp acc = Fp::zero();
  for (std::size_t i = coeffs.size(); i-- > 0;) acc = acc * x + coeffs[i];
  return acc;
}

// Applies the cheat to one instance's polynomials as they are committed,
// records them, and hands the prover the quotient of what t divides.
class ArgumentSeam final : public detail::ProverSeam {
 public:
  ArgumentSeam(const ProvingKey& pk, ArgumentCheat cheat)
      : cheat_(cheat),
        n_(pk.vk.n()),
        u_(pk.vk.usable_rows()),
        advice_(pk.vk.cs.num_advice()),
        lookups_(pk.vk.cs.lookups().size()),
        chunks_(pk.vk.cs.permutation_chunks()) {}

  // Where each polynomial of the instance sits among those committed.
  std::size_t a_perm(std::size_t l) const { return advice_ + 2 * l; }
  std::size_t s_perm(std::size_t l) const { return advice_ + 2 * l + 1; }
  std::size_t permutation(std::size_t a) const { return advice_ + 2 * lookups_ + a; }
  std::size_t lookup_product(std::size_t l) const { return advice_ + 2 * lookups_ + chunks_ + l; }
  std::size_t polys() const { return advice_ + 3 * lookups_ + chunks_; }

  void sorted_lookup_inputs(std::vector<Fp>& a, std::span<const Fp> table) const override {
    const bool first = sorted_calls_++ % std::max<std::size_t>(1, lookups_) == 0;
    if (!first) return;
    table_.assign(table.begin(), table.end());
    if (cheat_ == C::lookup_not_starting_at_one || cheat_ == C::lookup_unclosed) stand_in_missing_inputs(a, table);
  }
  void permutation_product(std::vector<Fp>&, std::size_t) const override {}
  void lookup_product(std::vector<Fp>&) const override {}

  void committing(std::vector<Fp>& v) const override {
    const std::size_t i = committed_++ % polys();
    switch (cheat_) {
      case C::permutation_all_zero:
        if (i >= permutation(0) && i < permutation(chunks_)) scale(v, Fp::zero());
        break;
      case C::permutation_unchained:
        if (chunks_ > 0 && i == permutation(chunks_ - 1) && !v[u_].is_zero()) scale(v, v[u_].inverse());
        break;
      case C::permutation_step:
        if (i == permutation(0)) v[u_ / 2] += Fp::one();
        break;
      case C::permutation_last_step:
        if (chunks_ > 0 && i == permutation(chunks_ - 1)) v[u_ / 2] += Fp::one();
        break;
      case C::lookup_not_starting_at_one:
        if (i == lookup_product(0) && !v[u_].is_zero()) scale(v, v[u_].inverse());
        break;
      case C::lookup_step:
        if (i == lookup_product(0)) v[u_ / 2] += Fp::one();
        break;
      case C::lookup_run_split:
        if (i == a_perm(0))
          for (std::size_t j = u_ - 1; j > 0; --j)
            if (v[j] != v[j - 1]) {
              std::swap(v[j], v[j - 1]);
              break;
            }
        break;
      case C::lookup_first_row:
        if (i == a_perm(0)) missing_run_first(v);
        if (i == s_perm(0)) table_beside_runs(v);
        break;
      case C::none:
      case C::permutation_unclosed:
      case C::lookup_unclosed:
      case C::quotient_plus_one:
        break;
    }
    if (rows_.size() < polys()) rows_.resize(polys());
    rows_[i] = v;
  }

  void combined_constraints(const Domain& dom, std::vector<Fp>& values) const override {
    std::vector<Fp> coeffs = dom.extended_to_coeff(values);
    constraints_ = coeffs;
    if (cheat_ != C::none) {
      // C - (C mod t): X^n = 1 modulo t.
      std::vector<Fp> rem(n_, Fp::zero());
      for (std::size_t i = 0; i < coeffs.size(); ++i) rem[i % n_] += coeffs[i];
      for (std::size_t i = 0; i < n_; ++i) coeffs[i] -= rem[i];
    }
    if (cheat_ == C::quotient_plus_one) {
      coeffs[0] -= Fp::one();
      coeffs[n_] += Fp::one();
    }
    divided_ = coeffs;
    values = dom.coeff_to_extended(coeffs);
  }

  // Each committed polynomial on the n rows, in the transcript's order.
  const std::vector<std::vector<Fp>>& rows() const { return rows_; }
  // The constraints folded with y, as the prover computed them, and as it
  // divided them by t (their quotient is the committed h).
  const std::vector<Fp>& constraints() const { return constraints_; }
  const std::vector<Fp>& divided() const { return divided_; }

 private:
  // Rows 0 .. u times f; the prover's blinding rows stay.
  void scale(std::vector<Fp>& v, const Fp& f) const {
    for (std::size_t j = 0; j <= u_; ++j) v[j] *= f;
  }

  bool in_table(const Fp& v) const { return std::binary_search(table_.begin(), table_.end(), v, limb_less); }

  // A' with the run of its first value missing from the table moved to row
  // 0, and the last blinding row (row -1) equal to it.
  void missing_run_first(std::vector<Fp>& v) const {
    std::vector<Fp> missing, rest;
    for (std::size_t j = 0; j < u_; ++j) {
      if (missing.empty() && !in_table(v[j])) missing.push_back(v[j]);
      else if (!missing.empty() && v[j] == missing[0]) missing.push_back(v[j]);
      else rest.push_back(v[j]);
    }
    if (missing.empty()) return;
    std::copy(missing.begin(), missing.end(), v.begin());
    std::copy(rest.begin(), rest.end(), v.begin() + static_cast<std::ptrdiff_t>(missing.size()));
    v[n_ - 1] = missing[0];
    moved_ = std::vector<Fp>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(u_));
  }

  // S' for that A': each later run's first row holds its value from the
  // table, every other row (row 0 among them) a value left over.
  void table_beside_runs(std::vector<Fp>& v) const {
    if (moved_.empty()) return;
    std::vector<Fp> left(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(u_));
    std::sort(left.begin(), left.end(), limb_less);
    std::vector<bool> filled(u_, false);
    for (std::size_t j = 1; j < u_; ++j) {
      if (moved_[j] == moved_[j - 1]) continue;
      const auto it = std::lower_bound(left.begin(), left.end(), moved_[j], limb_less);
      if (it == left.end() || *it != moved_[j]) continue;
      v[j] = *it;
      left.erase(it);
      filled[j] = true;
    }
    std::size_t next = 0;
    for (std::size_t j = 0; j < u_; ++j)
      if (!filled[j]) v[j] = left[next++];
  }

  ArgumentCheat cheat_;
  std::size_t n_, u_, advice_, lookups_, chunks_;
  mutable std::size_t sorted_calls_ = 0, committed_ = 0;
  mutable std::vector<Fp> table_, moved_, constraints_, divided_;
  mutable std::vector<std::vector<Fp>> rows_;
};

// One instance's table on the rows, as the prover committed it.
struct Rows {
  const ProvingKey& pk;
  const Assignment& instance;
  const ArgumentSeam& seam;
  std::size_t n;

  const std::vector<Fp>& column(Column c) const {
    switch (c.kind) {
      case ColumnKind::advice:
        return seam.rows()[c.index];
      case ColumnKind::fixed:
        return pk.fixed_values[c.index];
      case ColumnKind::instance:
        return instance.column(c);
    }
    return pk.fixed_values[c.index];
  }
  Fp query(const Query& q, std::size_t j) const {
    const auto size = static_cast<std::int64_t>(n);
    const std::int64_t r = (static_cast<std::int64_t>(j) + q.rotation) % size;
    return column(q.column)[static_cast<std::size_t>(r < 0 ? r + size : r)];
  }
};

// The equations' names in folding order, and their values on row j.
std::vector<std::string> equation_names(const ConstraintSystem& cs) {
  std::vector<std::string> out;
  for (const auto& g : cs.gates())
    for (const auto& c : g.constraints) out.push_back("gate " + g.name + ": " + c.name);
  const std::size_t chunks = cs.permutation_chunks();
  if (chunks > 0) {
    out.push_back("permutation: l_0 (1 - Z_0)");
    out.push_back("permutation: l_last (Z^2 - Z)");
    for (std::size_t a = 1; a < chunks; ++a)
      out.push_back("permutation: Z_" + std::to_string(a) + " starts where Z_" + std::to_string(a - 1) + " ends");
    for (std::size_t a = 0; a < chunks; ++a) out.push_back("permutation: product step of Z_" + std::to_string(a));
  }
  for (const auto& l : cs.lookups()) {
    const std::string p = "lookup " + l.name + ": ";
    out.push_back(p + "l_0 (1 - Z)");
    out.push_back(p + "l_last (Z^2 - Z)");
    out.push_back(p + "product step");
    out.push_back(p + "l_0 (A' - S')");
    out.push_back(p + "(A' - S')(A' - A'_prev)");
  }
  return out;
}

std::vector<Fp> equations_on_row(const Rows& t, const ArgumentSeam& seam, const Challenges& ch, std::size_t j,
                                 std::span<const Fp> deltas, const Fp& omega_j) {
  const ConstraintSystem& cs = t.pk.vk.cs;
  const std::size_t n = t.n, u = t.pk.vk.usable_rows();
  std::vector<Fp> out;
  auto fold = [&](const Fp& term) { out.push_back(term); };
  auto q = [&](const Query& query) { return t.query(query, j); };
  auto no_selector = [](Selector) { return Fp::zero(); };
  for (const auto& g : cs.gates())
    for (const auto& c : g.constraints) out.push_back(c.poly.evaluate(no_selector, q));

  const Fp l0 = j == 0 ? Fp::one() : Fp::zero();
  const Fp l_last = j == u ? Fp::one() : Fp::zero();
  const Fp l_active = j < u ? Fp::one() : Fp::zero();
  const Selectors s{l0, l_last, l_active};
  struct OnRow {
    const Rows& t;
    const ArgumentSeam& seam;
    const Challenges& ch;
    std::span<const Fp> deltas;
    const Fp& omega_j;
    std::size_t j, next, carry;
    const Fp& z(std::size_t a) const { return seam.rows()[seam.permutation(a)][j]; }
    const Fp& z_next(std::size_t a) const { return seam.rows()[seam.permutation(a)][next]; }
    const Fp& z_carry(std::size_t a) const { return seam.rows()[seam.permutation(a)][carry]; }
    Fp value(std::size_t i) const { return t.query(Query{t.pk.vk.cs.equality()[i], 0}, j); }
    Fp sigma_term(std::size_t i) const { return ch.beta * t.pk.sigma_values[i][j] + ch.gamma; }
    Fp id_term(std::size_t i) const { return ch.beta * deltas[i] * omega_j + ch.gamma; }
  };
  const OnRow p{t, seam, ch, deltas, omega_j, j, (j + 1) % n, (j + u) % n};
  permutation::constraints(p, s, permutation::Shape(cs), fold);

  for (std::size_t l = 0; l < cs.lookups().size(); ++l) {
    const auto& lookup = cs.lookups()[l];
    Fp input = Fp::zero(), table = Fp::zero();
    for (const auto& e : lookup.inputs) input = input * ch.theta + e.evaluate(no_selector, q);
    for (const auto& c : lookup.table) table = table * ch.theta + t.pk.fixed_values[c.index][j];
    const Fp table_gamma = table + ch.gamma;
    const auto& z = seam.rows()[seam.lookup_product(l)];
    const auto& a = seam.rows()[seam.a_perm(l)];
    const lookup::Point point{z[j], z[(j + 1) % n], a[j], a[(j + n - 1) % n], seam.rows()[seam.s_perm(l)][j],
                              input, table_gamma};
    lookup::constraints(point, s, ch.beta, ch.gamma, fold);
  }
  return out;
}

}  // namespace

std::vector<std::string> ViewedProof::failing() const {
  std::vector<std::string> out;
  for (const auto& r : residuals)
    if (!r.value.is_zero()) out.push_back(r.name);
  return out;
}

Result<ViewedProof> prove_with_argument_view(const Params& params, const ProvingKey& pk, const Assignment& instance,
                                             Rng& rng, std::size_t length, ArgumentCheat cheat) {
  const ArgumentSeam seam(pk, cheat);
  ViewedProof out;
  std::vector<Fp> challenges;
  {
    const TranscriptRecording recording;
    auto proof = detail::prove_through_seam(params, pk, std::span<const Assignment>(&instance, 1), rng, length, seam);
    if (!proof) return fail(proof.error());
    out.proof = std::move(*proof);
    challenges = recording.challenges();
  }
  // theta, beta, gamma, y, x, then the opening's 6 + k: the last attempt's.
  const std::size_t drawn = 11 + pk.vk.k;
  if (challenges.size() < drawn) return fail("the prover drew " + std::to_string(challenges.size()) + " challenges");
  const auto first = challenges.end() - static_cast<std::ptrdiff_t>(drawn);
  const Challenges ch{first[0], first[1], first[2], first[3], first[4]};

  const Domain& dom = *pk.vk.domain;
  const std::size_t n = dom.n();
  const ConstraintSystem& cs = pk.vk.cs;
  const std::vector<std::string> names = equation_names(cs);
  std::vector<Fp> deltas(cs.equality().size());
  for (std::size_t i = 0; i < deltas.size(); ++i) deltas[i] = i == 0 ? Fp::one() : deltas[i - 1] * permutation_delta();
  const Rows rows{pk, instance, seam, n};
  const std::vector<Fp> lagrange = dom.lagrange_at(ch.x, 0, static_cast<long>(n));
  std::vector<Fp> residual(names.size(), Fp::zero());
  Fp omega_j = Fp::one();
  for (std::size_t j = 0; j < n; ++j) {
    const std::vector<Fp> terms = equations_on_row(rows, seam, ch, j, deltas, omega_j);
    if (terms.size() != names.size())
      return fail("the argument has " + std::to_string(terms.size()) + " equations, the view names " +
                  std::to_string(names.size()));
    for (std::size_t k = 0; k < terms.size(); ++k) residual[k] += terms[k] * lagrange[j];
    omega_j *= dom.omega();
  }
  // h(x) t(x) - (C(x) - (C mod t)(x)), C mod t folded from the residuals.
  Fp remainder = Fp::zero();
  for (const auto& r : residual) remainder = remainder * ch.y + r;
  const Fp vanishing = evaluate(seam.divided(), ch.x) - evaluate(seam.constraints(), ch.x) + remainder;
  for (std::size_t k = 0; k < names.size(); ++k) out.residuals.push_back({names[k], residual[k]});
  out.residuals.push_back({"vanishing", vanishing});
  return out;
}

}  // namespace zuv::zk::testing
