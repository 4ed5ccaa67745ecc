/*
 * Builds and checks the lookup argument. A lookup's inputs, folded with theta into one value per
 * row, are sorted into A'. The compressed table is arranged into S' beside them, and a running
 * product z ties these pairs to the originals. The prover goes through compress_tables, permute
 * for each lookup, products and then commit. Coset folds the constraints over the extended coset,
 * and fold_at folds the same constraints at x from opened values. The *_slots functions record in
 * ProofLayout which commitments and openings each lookup adds.
 */
#include "zk/lookup.hpp"

#include <algorithm>

#include "common/parallel.hpp"
#include "zk/prover_seam.hpp"

namespace zuv::zk::lookup {

namespace {

// Total order on field elements (by their limbs) for grouping equal values.
bool limb_less(const Fp& a, const Fp& b) { return a.mont() < b.mont(); }

}  // namespace

void permuted_slots(ProofLayout& layout, const ConstraintSystem& cs, std::size_t instance) {
  for (std::size_t l = 0; l < cs.lookups().size(); ++l) {
    // Two slots per lookup: A' and then S'.
    layout.commit(ProofLayout::Section::lookup_permuted, OpenedPoly::Kind::lookup_input, instance, l);
    layout.commit(ProofLayout::Section::lookup_permuted, OpenedPoly::Kind::lookup_table, instance, l);
  }
}

void product_slots(ProofLayout& layout, const ConstraintSystem& cs, std::size_t instance) {
  for (std::size_t l = 0; l < cs.lookups().size(); ++l)
    layout.commit(ProofLayout::Section::products, OpenedPoly::Kind::lookup_product, instance, l);
}

void opening_slots(ProofLayout& layout, const ConstraintSystem& cs, std::size_t instance) {
  for (std::size_t l = 0; l < cs.lookups().size(); ++l) {
    // The opened rotations are those the constraints read: z at x and the next row, A' at x and
    // the previous row, and S' at x only, matching fold_at's Point.
    layout.open(OpenedPoly::Kind::lookup_product, instance, l, {0, 1});
    layout.open(OpenedPoly::Kind::lookup_input, instance, l, {0, -1});
    layout.open(OpenedPoly::Kind::lookup_table, instance, l, {0});
  }
}

std::vector<std::vector<Fp>> sorted_key_tables(const ConstraintSystem& cs,
                                               const std::vector<std::vector<Fp>>& fixed_values, std::size_t usable) {
  std::vector<std::vector<Fp>> out(cs.lookups().size());
  for (std::size_t l = 0; l < out.size(); ++l) {
    const auto& table = cs.lookups()[l].table;
    // Only a one-column table is cached, because its compressed value is the column itself; the
    // cached sort therefore equals the one compress_tables would do.
    if (table.size() != 1) continue;
    const auto& column = fixed_values[table[0].index];
    out[l].assign(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(usable));
    // The same limb_less order as the inputs in permute, which its merge relies on.
    std::sort(out[l].begin(), out[l].end(), limb_less);
  }
  return out;
}

std::vector<Table> compress_tables(const ProverContext& ctx, const Fp& theta) {
  const auto& lookups = ctx.cs.lookups();
  std::vector<Table> out(lookups.size());
  for (std::size_t l = 0; l < lookups.size(); ++l) {
    Table& t = out[l];
    t.rows.assign(ctx.u, Fp::zero());
    parallel_for(ctx.u, [&](std::size_t b, std::size_t e) {
      for (std::size_t j = b; j < e; ++j)
        for (const auto& c : lookups[l].table) t.rows[j] = t.rows[j] * theta + ctx.pk.fixed_values[c.index][j];
    }, 64);
    // Takes the key's sorted copy when there is one. The size check covers a key with fewer cached
    // entries than lookups.
    if (l < ctx.pk.lookup_sorted_tables.size() && !ctx.pk.lookup_sorted_tables[l].empty()) {
      t.sorted = ctx.pk.lookup_sorted_tables[l];
    } else {
      t.sorted = t.rows;
      std::sort(t.sorted.begin(), t.sorted.end(), limb_less);
    }
  }
  return out;
}

// A' holds the inputs with equal values side by side; S' holds, on the first
// row of each run, the same value taken from the table, elsewhere the table's
// remaining values. A run whose value is not in the table keeps a table
// value that is left over, which breaks A' = S' or A' = A'(w^-1) there.
Result<Witness> permute(const ProverContext& ctx, const InstanceRows& rows, std::size_t l, const Table& table,
                        const Fp& theta) {
  const Lookup& lookup = ctx.cs.lookups()[l];
  const std::size_t u = ctx.u;
  Witness w;
  w.inputs.assign(u, Fp::zero());
  parallel_for(u, [&](std::size_t b, std::size_t e) {
    for (std::size_t j = b; j < e; ++j) {
      Fp a = Fp::zero();
      for (const auto& in : lookup.inputs)
        a = a * theta + in.evaluate([](Selector) { return Fp::zero(); },
                                    [&](const Query& q) { return rows.value(ctx.pk, q, j); });
      w.inputs[j] = a;
    }
  }, 64);
  std::vector<Fp> a = w.inputs;
  const std::vector<Fp>& s = table.sorted;
  std::sort(a.begin(), a.end(), limb_less);
  if (ctx.seam) ctx.seam->sorted_lookup_inputs(a, s);
  std::vector<Fp> s_perm(u);
  std::vector<bool> filled(u, false);
  std::vector<Fp> leftover;
  bool complete = true;
  std::size_t p = 0;
  for (std::size_t i = 0; i < u; ++i) {
    // Only the first row of each run of equal inputs is matched; the later rows of the run stay
    // unfilled.
    if (i > 0 && a[i] == a[i - 1]) continue;
    while (p < u && limb_less(s[p], a[i])) leftover.push_back(s[p++]);
    // Example: with a = [2, 2, 5] and s = [1, 2, 5], 1 becomes a leftover and rows 0 and 2 take 2
    // and 5. Row 1 later takes 1, so S' = [2, 1, 5].
    if (p < u && s[p] == a[i]) {
      s_perm[i] = s[p++];
      filled[i] = true;
    } else {
      complete = false;
    }
  }
  // With a seam set, the witness is built anyway, with leftovers in the unmatched rows.
  if (!complete && !ctx.seam) return fail("lookup \"" + lookup.name + "\": an input is not in the table");
  while (p < u) leftover.push_back(s[p++]);
  std::size_t next = 0;
  for (std::size_t i = 0; i < u; ++i)
    if (!filled[i]) s_perm[i] = next < leftover.size() ? leftover[next++] : Fp::zero();
  std::vector<Fp> av(ctx.n), sv(ctx.n);
  std::copy(a.begin(), a.end(), av.begin());
  std::copy(s_perm.begin(), s_perm.end(), sv.begin());
  ctx.blind_rows(av, u);
  ctx.blind_rows(sv, u);
  w.a_perm = ctx.commit_values(std::move(av));
  w.s_perm = ctx.commit_values(std::move(sv));
  return w;
}

bool products(const ProverContext& ctx, std::vector<Witness>& lookups, std::span<const Table> tables,
              const Challenges& ch) {
  const std::size_t u = ctx.u;
  for (std::size_t l = 0; l < lookups.size(); ++l) {
    Witness& w = lookups[l];
    const std::vector<Fp>& table = tables[l].rows;
    std::vector<Fp> num(u), den(u);
    parallel_for(u, [&](std::size_t b, std::size_t e) {
      for (std::size_t j = b; j < e; ++j) {
        num[j] = (w.inputs[j] + ch.beta) * (table[j] + ch.gamma);
        den[j] = (w.a_perm.values[j] + ch.beta) * (w.s_perm.values[j] + ch.gamma);
      }
    }, 64);
    // A zero denominator has no inverse, so false is returned before the batch inversion.
    for (const auto& d : den)
      if (d.is_zero()) return false;
    pasta::batch_invert_vartime<Fp>(den);
    std::vector<Fp> z(ctx.n);
    z[0] = Fp::one();
    // den now holds inverses, so z[j + 1] = z[j] * num[j] / den[j] with z[0] = 1; z is written
    // through row u.
    for (std::size_t j = 0; j < u; ++j) z[j + 1] = z[j] * num[j] * den[j];
    if (ctx.seam) ctx.seam->lookup_product(z);
    // Starts at u + 1 because z has one more meaningful row than A' and S'.
    ctx.blind_rows(z, u + 1);
    w.z = Poly{std::move(z), {}, Fp::zero()};
  }
  return true;
}

void commit(const ProverContext& ctx, std::vector<Witness>& lookups) {
  // Replaces each z, which products left as row values only, with its committed form.
  for (auto& w : lookups) w.z = ctx.commit_values(std::move(w.z.values));
}

Coset::Coset(const ProverContext& ctx, const Challenges& ch) : ctx_(ctx), ch_(ch) {
  const auto& lookups = ctx.cs.lookups();
  // Precomputes, for each lookup, the compressed table plus gamma on the extended coset, so fold
  // does not rebuild it for every row.
  table_gamma_.resize(lookups.size());
  parallel_for(lookups.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t t = b; t < e; ++t) {
      std::vector<Fp> v(ctx.e, Fp::zero());
      for (const auto& col : lookups[t].table) {
        const auto& f = ctx.pk.fixed_cosets[col.index];
        for (std::size_t j = 0; j < ctx.e; ++j) v[j] = v[j] * ch.theta + f[j];
      }
      for (auto& x : v) x += ch.gamma;
      table_gamma_[t] = std::move(v);
    }
  });
}

void Coset::add_jobs(const std::vector<Witness>& lookups, CosetPolys& polys, CosetJobs& jobs) const {
  const std::size_t nl = lookups.size();
  polys.z.resize(nl);
  polys.a_perm.resize(nl);
  polys.s_perm.resize(nl);
  for (std::size_t l = 0; l < nl; ++l) {
    jobs.from_coeffs(lookups[l].z.coeffs, polys.z[l]);
    jobs.from_coeffs(lookups[l].a_perm.coeffs, polys.a_perm[l]);
    jobs.from_coeffs(lookups[l].s_perm.coeffs, polys.s_perm[l]);
  }
}

void Coset::fold(std::span<Fp> acc, const CosetPolys& polys, const std::vector<std::vector<Fp>>& inputs, const Fp& y,
                 std::size_t begin, std::size_t end) const {
  const std::size_t mask = ctx_.e - 1;
  for (std::size_t j = begin; j < end; ++j) {
    // One row step is ctx_.step coset positions. The mask wraps the indices, which requires e to
    // be a power of two.
    const std::size_t next = (j + ctx_.step) & mask, prev = (j + ctx_.e - ctx_.step) & mask;
    const Selectors s{ctx_.pk.l0[j], ctx_.pk.l_last[j], ctx_.pk.l_active[j]};
    Fp h = acc[j];
    // Each constraint enters by Horner in y, after whatever acc already held at this position.
    auto fold = [&](const Fp& term) { h = h * y + term; };
    for (std::size_t l = 0; l < polys.z.size(); ++l) {
      const Point p{polys.z[l][j],      polys.z[l][next], polys.a_perm[l][j],  polys.a_perm[l][prev],
                    polys.s_perm[l][j], inputs[l][j],     table_gamma_[l][j]};
      constraints(p, s, ch_.beta, ch_.gamma, fold);
    }
    acc[j] = h;
  }
}

void fold_at(Fold& fold, const PointView& view, const ConstraintSystem& cs, std::size_t m, const Challenges& ch,
             const Selectors& s, std::span<const Fp> inputs) {
  using K = OpenedPoly::Kind;
  for (std::size_t l = 0; l < cs.lookups().size(); ++l) {
    Fp table = Fp::zero();
    // The table is compressed from the opened fixed columns, in the same column order as
    // compress_tables and the Coset constructor.
    for (const auto& t : cs.lookups()[l].table) table = table * ch.theta + view.eval(K::fixed, 0, t.index, 0);
    const Fp table_gamma = table + ch.gamma;
    const Point p{view.eval(K::lookup_product, m, l, 0), view.eval(K::lookup_product, m, l, 1),
                  view.eval(K::lookup_input, m, l, 0),   view.eval(K::lookup_input, m, l, -1),
                  view.eval(K::lookup_table, m, l, 0),   inputs[l],
                  table_gamma};
    constraints(p, s, ch.beta, ch.gamma, fold);
  }
}

}  // namespace zuv::zk::lookup
