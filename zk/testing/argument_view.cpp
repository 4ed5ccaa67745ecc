// The test-only dishonest provers of the argument and the view of its
// residuals at x (zk/testing.hpp). Built into zuv_zk_testing alone.
#include <algorithm>
#include <optional>

#include "zk/lookup.hpp"
#include "zk/multiopen.hpp"
#include "zk/permutation.hpp"
#include "zk/proof_layout.hpp"
#include "zk/prover_seam.hpp"
#include "zk/testing.hpp"
#include "zk/testing/lookup_stand_in.hpp"
#include "zk/vanishing.hpp"
#include "zk/verifier.hpp"

namespace zuv::zk::testing {

namespace {

using C = ArgumentCheat;

// Horner's rule from the highest coefficient down: for coeffs [1, 2, 3] at x = 2, acc goes 3, then
// 3·2 + 2 = 8, then 8·2 + 1 = 17, which is 1 + 2·2 + 3·4. An empty span gives zero.
Fp evaluate(std::span<const Fp> coeffs, const Fp& x) {
  Fp acc = Fp::zero();
  for (std::size_t i = coeffs.size(); i-- > 0;) acc = acc * x + coeffs[i];
  return acc;
}

// Where each polynomial of one instance sits among those it commits, in
// the transcript's order: advice, A' and S' per lookup, the permutation's
// products, the lookups' products.
struct Committed {
  std::size_t advice, lookups, chunks;
  explicit Committed(const ConstraintSystem& cs)
      : advice(cs.num_advice()), lookups(cs.lookups().size()), chunks(cs.permutation_chunks()) {}
  // A' and S' of lookup l follow the advice two by two: with 3 advice columns, lookup 1 has A' at
  // 5 and S' at 6.
  std::size_t a_perm(std::size_t l) const { return advice + 2 * l; }
  std::size_t s_perm(std::size_t l) const { return advice + 2 * l + 1; }
  std::size_t permutation(std::size_t a) const { return advice + 2 * lookups + a; }
  std::size_t lookup_product(std::size_t l) const { return advice + 2 * lookups + chunks + l; }
  // With 3 advice, 2 lookups and 1 chunk this is 3 + 6 + 1 = 10: advice at 0..2, A'/S' at 3..6,
  // the permutation product at 7 and the lookup products at 8 and 9.
  std::size_t count() const { return advice + 3 * lookups + chunks; }
};

// The equations' names in folding order.
std::vector<std::string> equation_names(const ConstraintSystem& cs) {
  // The order must be the one Rows::equations pushes in. Rows::all compares only the counts, so a
  // reordering would go unnoticed there.
  std::vector<std::string> out;
  for (const auto& g : cs.gates())
    for (const auto& c : g.constraints) out.push_back("gate " + g.name + ": " + c.name);
  const std::size_t chunks = cs.permutation_chunks();
  // Without equality columns there are no permutation chunks, so no permutation equations are
  // named.
  if (chunks > 0) {
    out.push_back("permutation: l_0 (1 - Z_0)");
    out.push_back("permutation: l_last (Z^2 - Z)");
    // One chaining equation for each boundary between chunks, so chunks - 1 of them.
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

// One instance's table on the rows as the prover committed it, and the
// value of every equation on each row, in folding order.
class Rows {
 public:
  Rows(const ProvingKey& pk, const Assignment& instance, const std::vector<std::vector<Fp>>& committed,
       const Challenges& ch)
      : pk_(pk), instance_(instance), committed_(committed), at_(pk.vk.cs), ch_(ch), n_(pk.vk.n()) {
    // deltas_[i] is delta to the power i, one per equality column. id_term then gives column i on
    // row j the identity beta·delta^i·omega^j + gamma.
    deltas_.resize(pk.vk.cs.equality().size());
    for (std::size_t i = 0; i < deltas_.size(); ++i)
      deltas_[i] = i == 0 ? Fp::one() : deltas_[i - 1] * permutation_delta();
  }

  // The caller passes omega_j = omega^j for row j. Every Selector in gate and lookup expressions
  // reads as zero here.
  std::vector<Fp> equations(std::size_t j, const Fp& omega_j) const {
    const ConstraintSystem& cs = pk_.vk.cs;
    const std::size_t u = pk_.vk.usable_rows();
    std::vector<Fp> out;
    auto fold = [&](const Fp& term) { out.push_back(term); };
    auto q = [&](const Query& query) { return this->query(query, j); };
    auto no_selector = [](Selector) { return Fp::zero(); };
    for (const auto& g : cs.gates())
      for (const auto& c : g.constraints) out.push_back(c.poly.evaluate(no_selector, q));

    // Lagrange selectors on the rows: l_0 is one only on row 0, l_last only on row u, and l_active
    // on the rows below u. Rows after u hold the prover's blinding.
    const Fp l0 = j == 0 ? Fp::one() : Fp::zero();
    const Fp l_last = j == u ? Fp::one() : Fp::zero();
    const Fp l_active = j < u ? Fp::one() : Fp::zero();
    const Selectors s{l0, l_last, l_active};
    struct OnRow {
      const Rows& t;
      const Fp& omega_j;
      std::size_t j, next, carry;
      const std::vector<Fp>& z_of(std::size_t a) const { return t.committed_[t.at_.permutation(a)]; }
      const Fp& z(std::size_t a) const { return z_of(a)[j]; }
      const Fp& z_next(std::size_t a) const { return z_of(a)[next]; }
      const Fp& z_carry(std::size_t a) const { return z_of(a)[carry]; }
      Fp value(std::size_t i) const { return t.query(Query{t.pk_.vk.cs.equality()[i], 0}, j); }
      Fp sigma_term(std::size_t i) const { return t.ch_.beta * t.pk_.sigma_values[i][j] + t.ch_.gamma; }
      Fp id_term(std::size_t i) const { return t.ch_.beta * t.deltas_[i] * omega_j + t.ch_.gamma; }
    };
    // next is row j + 1 and carry is row j + u, both wrapped: with n = 16 and u = 12, row 0
    // carries from row 12 and row 5 from row 1. The chaining equations read Z_a here.
    const OnRow p{*this, omega_j, j, (j + 1) % n_, (j + u) % n_};
    permutation::constraints(p, s, permutation::Shape(cs), fold);

    for (std::size_t l = 0; l < cs.lookups().size(); ++l) {
      const auto& lookup = cs.lookups()[l];
      Fp input = Fp::zero(), table = Fp::zero();
      // Several inputs are compressed with theta by Horner's rule: inputs (e0, e1) give e0·theta +
      // e1. The table columns are compressed the same way from the fixed values.
      for (const auto& e : lookup.inputs) input = input * ch_.theta + e.evaluate(no_selector, q);
      for (const auto& c : lookup.table) table = table * ch_.theta + pk_.fixed_values[c.index][j];
      const Fp table_gamma = table + ch_.gamma;
      const auto& z = committed_[at_.lookup_product(l)];
      const auto& a = committed_[at_.a_perm(l)];
      // A'_prev wraps to row n - 1 on row 0. That is the last blinding row, which
      // missing_run_first sets for the lookup_first_row cheat.
      const lookup::Point point{z[j],  z[(j + 1) % n_], a[j], a[(j + n_ - 1) % n_], committed_[at_.s_perm(l)][j],
                                input, table_gamma};
      lookup::constraints(point, s, ch_.beta, ch_.gamma, fold);
    }
    return out;
  }

  // Every equation on every row (per row, in folding order); refused when
  // the argument writes other equations than equation_names lists.
  Result<std::vector<std::vector<Fp>>> all() const {
    // The equations are written on every row before counting. The first row whose count differs
    // from the names stops the whole view.
    const std::size_t count = equation_names(pk_.vk.cs).size();
    std::vector<std::vector<Fp>> out(n_);
    // omega^j is kept by one multiplication per row rather than a power per row.
    Fp omega_j = Fp::one();
    for (std::size_t j = 0; j < n_; ++j) {
      out[j] = equations(j, omega_j);
      if (out[j].size() != count)
        return fail("the argument has " + std::to_string(out[j].size()) + " equations, the view names " +
                    std::to_string(count));
      omega_j *= pk_.vk.domain->omega();
    }
    return out;
  }

 private:
  // Advice column c.index is committed slot c.index, since the advice comes first in the committed
  // order.
  const std::vector<Fp>& column(Column c) const {
    switch (c.kind) {
      case ColumnKind::advice:
        return committed_[c.index];
      case ColumnKind::fixed:
        return pk_.fixed_values[c.index];
      case ColumnKind::instance:
        return instance_.column(c);
    }
    return pk_.fixed_values[c.index];
  }
  Fp query(const Query& q, std::size_t j) const {
    const auto size = static_cast<std::int64_t>(n_);
    // C++ % keeps the sign of j + rotation, so negative results are moved up by n: with n = 16,
    // row 0 at rotation -1 gives -1, which becomes 15.
    const std::int64_t r = (static_cast<std::int64_t>(j) + q.rotation) % size;
    return column(q.column)[static_cast<std::size_t>(r < 0 ? r + size : r)];
  }

  // Rows only holds references, so the key, the instance, the committed rows and the challenges
  // must outlive it.
  const ProvingKey& pk_;
  const Assignment& instance_;
  const std::vector<std::vector<Fp>>& committed_;
  Committed at_;
  const Challenges& ch_;
  std::size_t n_;
  std::vector<Fp> deltas_;
};

// Applies the cheat to one instance's polynomials as they are committed and
// records them; takes off the constraints what t does not divide (computed
// on the rows), so that the committed h is the quotient of the rest.
class ArgumentSeam final : public detail::ProverSeam {
 public:
  ArgumentSeam(const ProvingKey& pk, const Assignment& instance, ArgumentCheat cheat,
               const TranscriptRecording& recording)
      : pk_(pk),
        instance_(instance),
        recording_(recording),
        cheat_(cheat),
        at_(pk.vk.cs),
        n_(pk.vk.n()),
        u_(pk.vk.usable_rows()) {}

  void sorted_lookup_inputs(std::vector<Fp>& a, std::span<const Fp> table) const override {
    // The prover calls this once per lookup, and only the first call of each round acts (call 0,
    // 2, 4 … with two lookups). The max with 1 keeps the modulus nonzero when there are no
    // lookups.
    const bool first = sorted_calls_++ % std::max<std::size_t>(1, at_.lookups) == 0;
    if (!first) return;
    // table_ keeps the first lookup's sorted table for in_table and missing_run_first.
    table_.assign(table.begin(), table.end());
    if (cheat_ == C::lookup_not_starting_at_one || cheat_ == C::lookup_unclosed) stand_in_missing_inputs(a, table);
  }
  void permutation_product(std::vector<Fp>&, std::size_t) const override {}
  void lookup_product(std::vector<Fp>&) const override {}

  void committing(std::vector<Fp>& v) const override {
    // The index is taken modulo the count, so a new round of commitments writes to the same slots
    // again.
    const std::size_t i = committed_++ % at_.count();
    switch (cheat_) {
      case C::permutation_all_zero:
        // Zeroes every chunk's product on rows 0..u, from slot permutation(0) up to but not
        // including permutation(chunks).
        if (i >= at_.permutation(0) && i < at_.permutation(at_.chunks)) scale(v, Fp::zero());
        break;
      case C::permutation_unchained:
        // Dividing by its value on row u makes the last chunk end at one there. It is left as it
        // is when that value is zero.
        if (at_.chunks > 0 && i == at_.permutation(at_.chunks - 1) && !v[u_].is_zero()) scale(v, v[u_].inverse());
        break;
      case C::permutation_step:
        // One added on the middle usable row breaks a product step around it.
        if (i == at_.permutation(0)) v[u_ / 2] += Fp::one();
        break;
      case C::permutation_last_step:
        if (at_.chunks > 0 && i == at_.permutation(at_.chunks - 1)) v[u_ / 2] += Fp::one();
        break;
      case C::lookup_not_starting_at_one:
        if (i == at_.lookup_product(0) && !v[u_].is_zero()) scale(v, v[u_].inverse());
        break;
      case C::lookup_step:
        if (i == at_.lookup_product(0)) v[u_ / 2] += Fp::one();
        break;
      case C::lookup_run_split:
        // Finds the lowest pair of unequal neighbours in the usable rows and swaps them: [a, a, b,
        // b] becomes [a, b, a, b], which splits the run of a.
        if (i == at_.a_perm(0))
          for (std::size_t j = u_ - 1; j > 0; --j)
            if (v[j] != v[j - 1]) {
              std::swap(v[j], v[j - 1]);
              break;
            }
        break;
      case C::lookup_first_row:
        // A' must be changed before S', because table_beside_runs reads moved_, which
        // missing_run_first sets.
        if (i == at_.a_perm(0)) missing_run_first(v);
        if (i == at_.s_perm(0)) table_beside_runs(v);
        break;
      case C::none:
      case C::permutation_unclosed:
      case C::lookup_unclosed:
      case C::quotient_plus_one:
        break;
    }
    // rows_ keeps each slot's latest values, so after a restarted proof it holds the last
    // attempt's.
    if (rows_.size() < at_.count()) rows_.resize(at_.count());
    rows_[i] = v;
  }

  void combined_constraints(const Domain& dom, std::vector<Fp>& values) const override {
    // theta, beta, gamma and y are this attempt's last four challenges.
    const std::vector<Fp> drawn = recording_.challenges();
    // A failure here is kept in view_error_ rather than returned. prove_with_argument_view checks
    // it once the proof is done.
    if (drawn.size() < 4) {
      view_error_ = Error("the quotient comes before y");
      return;
    }
    const auto last = drawn.end();
    // x has not been drawn before the quotient, so it is zero here.
    const Challenges ch{last[-4], last[-3], last[-2], last[-1], Fp::zero()};
    // With any cheat, the constraints' remainder on the rows is taken off, so that what is left is
    // divisible by the vanishing polynomial t.
    if (cheat_ != C::none) {
      auto on_rows = Rows(pk_, instance_, rows_, ch).all();
      if (!on_rows) {
        view_error_ = on_rows.error();
      } else {
        // The remainder C mod t is C on the rows, folded with y.
        std::vector<Fp> remainder(n_, Fp::zero());
        for (std::size_t j = 0; j < n_; ++j)
          for (const auto& e : (*on_rows)[j]) remainder[j] = remainder[j] * ch.y + e;
        const std::vector<Fp> r = dom.lagrange_to_extended(remainder);
        for (std::size_t j = 0; j < values.size(); ++j) values[j] -= r[j];
      }
    }
    if (cheat_ == C::quotient_plus_one) {
      // The coefficients of X^n - 1, the vanishing polynomial. Adding it to the constraints adds
      // one to their quotient.
      std::vector<Fp> t(n_ + 1, Fp::zero());
      t[0] = -Fp::one();
      t[n_] = Fp::one();
      const std::vector<Fp> tv = dom.coeff_to_extended(t);
      for (std::size_t j = 0; j < values.size(); ++j) values[j] += tv[j];
    }
    // The quotient as the prover commits it: its first d - 1 pieces.
    std::vector<Fp> h = values;
    dom.divide_by_vanishing(h);
    quotient_ = dom.extended_to_coeff(std::move(h));
    // Keeps the first (degree - 1)·n coefficients.
    quotient_.resize((pk_.vk.cs.degree() - 1) * n_);
  }

  const std::vector<std::vector<Fp>>& rows() const { return rows_; }
  const std::vector<Fp>& quotient() const { return quotient_; }
  const std::optional<Error>& view_error() const { return view_error_; }

 private:
  // Rows 0 .. u times f; the prover's blinding rows stay.
  void scale(std::vector<Fp>& v, const Fp& f) const {
    // The loop runs through row u itself.
    for (std::size_t j = 0; j <= u_; ++j) v[j] *= f;
  }

  // table_ must be sorted by limb_less for this search.
  bool in_table(const Fp& v) const { return std::binary_search(table_.begin(), table_.end(), v, limb_less); }

  // A' with the run of its first value missing from the table moved to row
  // 0, and the last blinding row (row -1) equal to it.
  void missing_run_first(std::vector<Fp>& v) const {
    // Every usable row equal to the first value missing from the table joins missing, in order;
    // all other rows keep their order in rest.
    std::vector<Fp> missing, rest;
    for (std::size_t j = 0; j < u_; ++j) {
      if (missing.empty() && !in_table(v[j])) missing.push_back(v[j]);
      else if (!missing.empty() && v[j] == missing[0]) missing.push_back(v[j]);
      else rest.push_back(v[j]);
    }
    // When every value is in the table, A' stays as it is and moved_ stays empty, so
    // table_beside_runs leaves S' alone too.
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
    // Each row that starts a new run takes its own value from S' when S' holds it; row 0 is never
    // filled here. With u = 4, moved_ [m, m, a, b] and S' [a, b, c, d], rows 2 and 3 get a and b,
    // and rows 0 and 1 then get c and d.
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

  const ProvingKey& pk_;
  const Assignment& instance_;
  const TranscriptRecording& recording_;
  ArgumentCheat cheat_;
  Committed at_;
  std::size_t n_, u_;
  // These are mutable because the seam's overrides are const.
  mutable std::size_t sorted_calls_ = 0, committed_ = 0;
  mutable std::vector<Fp> table_, moved_, quotient_;
  mutable std::vector<std::vector<Fp>> rows_;
  mutable std::optional<Error> view_error_;
};

}  // namespace

// The names of the residuals that are not zero, in the order the residuals are listed.
std::vector<std::string> ViewedProof::failing() const {
  std::vector<std::string> out;
  for (const auto& r : residuals)
    if (!r.value.is_zero()) out.push_back(r.name);
  return out;
}

Result<ViewedProof> prove_with_argument_view(const Params& params, const ProvingKey& pk, const Assignment& instance,
                                             Rng& rng, std::size_t length, ArgumentCheat cheat) {
  ViewedProof out;
  std::vector<Fp> challenges;
  std::vector<std::vector<Fp>> rows;
  std::vector<Fp> quotient;
  {
    // The recording is declared before the seam, which reads its challenges; the block ends both
    // hooks before the proof is viewed.
    const TranscriptRecording recording;
    const ArgumentSeam seam(pk, instance, cheat, recording);
    auto proof = prove_through_seam(params, pk, std::span<const Assignment>(&instance, 1), rng, length, seam);
    if (!proof) return fail(proof.error());
    if (seam.view_error()) return fail(*seam.view_error());
    out.proof = std::move(*proof);
    challenges = recording.challenges();
    rows = seam.rows();
    quotient = seam.quotient();
  }
  // theta, beta, gamma, y, x, then the opening's 6 + k: the last attempt's.
  const VerifyingKey& vk = pk.vk;
  // With k = 4, the last 15 challenges are taken, so earlier refused attempts are skipped.
  const std::size_t drawn = 11 + vk.k;
  if (challenges.size() < drawn) return fail("the prover drew " + std::to_string(challenges.size()) + " challenges");
  const auto first = challenges.end() - static_cast<std::ptrdiff_t>(drawn);
  const Challenges ch{first[0], first[1], first[2], first[3], first[4]};

  // Each equation's residual: its values on the rows, interpolated at x.
  const std::vector<std::string> names = equation_names(vk.cs);
  const auto on_rows = Rows(pk, instance, rows, ch).all();
  if (!on_rows) return fail(on_rows.error());
  // The Lagrange basis at x over rows 0..n-1. Summing each row's value times its basis element
  // interpolates each equation at x.
  const std::vector<Fp> lagrange = vk.domain->lagrange_at(ch.x, 0, static_cast<long>(vk.n()));
  std::vector<Fp> residual(names.size(), Fp::zero());
  for (std::size_t j = 0; j < vk.n(); ++j)
    for (std::size_t k = 0; k < names.size(); ++k) residual[k] += (*on_rows)[j][k] * lagrange[j];
  Fp remainder = Fp::zero();
  // Folded with y in the same order the seam used for its remainder.
  for (const auto& r : residual) remainder = remainder * ch.y + r;

  // The vanishing argument: h(x) t(x) against the constraints at x as the
  // verifier folds them from the proof's evaluations, less the remainder.
  const ProofLayout layout = proof_layout(vk, 1);
  // Each slot of the layout is 32 bytes, so the evaluations section starts at 32 times its first
  // slot.
  TranscriptReader evaluations(std::span<const std::uint8_t>(out.proof).subspan(
      32 * layout.run(ProofLayout::Section::evaluations).slot));
  auto evals = multiopen::read_evaluations(evaluations, layout);
  if (!evals) return fail(evals.error());
  const std::vector<PublicInputs> inputs = {instance.public_inputs()};
  const PointView view(vk, layout, *evals, inputs, ch.x, vanishing::instance_queries(vk));
  const Fp t = vk.domain->vanishing_at(ch.x);
  const Fp folded = vanishing::quotient_at(vk, view, 1, ch) * t;
  // h(x)·t(x), less the verifier's folded constraints with the remainder taken off.
  const Fp vanishing = evaluate(quotient, ch.x) * t - (folded - remainder);

  // The equations' residuals come first, in folding order, and the vanishing residual comes last.
  for (std::size_t k = 0; k < names.size(); ++k) out.residuals.push_back({names[k], residual[k]});
  out.residuals.push_back({"vanishing", vanishing});
  return out;
}

}  // namespace zuv::zk::testing
