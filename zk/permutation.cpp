/*
 * Builds and checks the permutation argument over the equality columns. The columns are split into
 * chunks of permutation_chunk columns, each with its own grand product. The prover computes each
 * chunk's product on the usable rows, carrying one chunk's last value into the next chunk's first
 * row, then blinds and commits the products. Coset precomputes the challenge terms once for all
 * instances, and fold adds the constraints at each coset point. fold_at evaluates the same
 * constraint template at the verifier's x from opened values, so both sides fold the terms in one
 * order.
 */
#include "zk/permutation.hpp"

#include <algorithm>

#include "common/parallel.hpp"
#include "zk/prover_seam.hpp"

namespace zuv::zk::permutation {

namespace {

// Yields 1, delta, delta^2, and so on; column i's identity label is delta^i times the row's power
// of omega.
std::vector<Fp> delta_powers(std::size_t count) {
  std::vector<Fp> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = i == 0 ? Fp::one() : out[i - 1] * permutation_delta();
  return out;
}

}  // namespace

void product_slots(ProofLayout& layout, const ConstraintSystem& cs, std::size_t instance) {
  for (std::size_t a = 0; a < cs.permutation_chunks(); ++a)
    layout.commit(ProofLayout::Section::products, OpenedPoly::Kind::permutation, instance, a);
}

void sigma_opening_slots(ProofLayout& layout, const ConstraintSystem& cs) {
  for (std::size_t i = 0; i < cs.equality().size(); ++i) layout.open(OpenedPoly::Kind::sigma, 0, i, {0});
}

void opening_slots(ProofLayout& layout, const VerifyingKey& vk, std::size_t instance) {
  const auto u = static_cast<std::int64_t>(vk.usable_rows());
  const std::size_t chunks = vk.cs.permutation_chunks();
  for (std::size_t a = 0; a < chunks; ++a)
    layout.open(OpenedPoly::Kind::permutation, instance, a,
                a + 1 < chunks ? std::vector<std::int64_t>{0, 1, u} : std::vector<std::int64_t>{0, 1});
}

bool products(const ProverContext& ctx, const InstanceRows& rows, const Challenges& ch, std::vector<Poly>& out) {
  const auto& eq = ctx.cs.equality();
  const std::size_t m = ctx.cs.permutation_chunk();
  const std::size_t u = ctx.u;
  const std::vector<Fp> deltas = delta_powers(eq.size());
  std::vector<Fp> omega_pow(u);
  omega_pow[0] = Fp::one();
  for (std::size_t j = 1; j < u; ++j) omega_pow[j] = omega_pow[j - 1] * ctx.dom.omega();
  Fp last = Fp::one();
  for (std::size_t a = 0; a < ctx.cs.permutation_chunks(); ++a) {
    // Example: m = 3 with seven columns gives chunks [0, 3), [3, 6) and [6, 7).
    const std::size_t first = a * m, end = std::min(eq.size(), first + m);
    std::vector<Fp> num(u, Fp::one()), den(u, Fp::one());
    parallel_for(u, [&](std::size_t b, std::size_t e) {
      for (std::size_t j = b; j < e; ++j) {
        for (std::size_t i = first; i < end; ++i) {
          const Fp v = rows.value(ctx.pk, Query{eq[i], 0}, j);
          // The numerator uses the identity label delta^i omega^j and the denominator uses the
          // key's sigma value for the same cell.
          num[j] *= v + ch.beta * deltas[i] * omega_pow[j] + ch.gamma;
          den[j] *= v + ch.beta * ctx.pk.sigma_values[i][j] + ch.gamma;
        }
      }
    }, 64);
    // A zero denominator cannot be inverted, so false is returned before inverting.
    for (const auto& d : den)
      if (d.is_zero()) return false;
    pasta::batch_invert_vartime<Fp>(den);
    std::vector<Fp> z(ctx.n);
    // z[0] is 1 for the first chunk and the previous chunk's z[u] after that. Then z[j + 1] = z[j]
    // num[j] / den[j] fills rows 0 to u, which needs n > u.
    z[0] = last;
    for (std::size_t j = 0; j < u; ++j) z[j + 1] = z[j] * num[j] * den[j];
    if (ctx.seam) ctx.seam->permutation_product(z, a);
    // The carried value is read before blind_rows touches z, from row u + 1 on.
    last = z[u];
    ctx.blind_rows(z, u + 1);
    out.push_back(Poly{std::move(z), {}, Fp::zero()});
  }
  return true;
}

void commit(const ProverContext& ctx, std::vector<Poly>& products) {
  for (auto& p : products) p = ctx.commit_values(std::move(p.values));
}

Coset::Coset(const ProverContext& ctx, const Challenges& ch) : ctx_(ctx) {
  const std::size_t columns = ctx.cs.equality().size();
  const std::vector<Fp> deltas = delta_powers(columns);
  sigma_term_.resize(columns);
  id_term_.resize(columns);
  parallel_for(columns, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const Fp bd = ch.beta * deltas[i];
      sigma_term_[i].resize(ctx.e);
      id_term_[i].resize(ctx.e);
      for (std::size_t j = 0; j < ctx.e; ++j) {
        // Both terms depend only on the key and the challenges, so they are built once and shared
        // by every instance's fold. pk.x[j] is coset point j.
        sigma_term_[i][j] = ch.beta * ctx.pk.sigma_cosets[i][j] + ch.gamma;
        id_term_[i][j] = bd * ctx.pk.x[j] + ch.gamma;
      }
    }
  });
}

void Coset::add_jobs(const std::vector<Poly>& products, std::vector<std::vector<Fp>>& z, CosetJobs& jobs) const {
  z.resize(products.size());
  for (std::size_t a = 0; a < products.size(); ++a) jobs.from_coeffs(products[a].coeffs, z[a]);
}

void Coset::fold(std::span<Fp> acc, const std::vector<std::vector<Fp>>& z, const InstanceCoset& columns, const Fp& y,
                 std::size_t begin, std::size_t end) const {
  // The mask wraps indices mod e, so e must be a power of two. next is one row on and carry is u
  // rows on. Example: e = 32, step = 4 and u = 6 give carry_shift 24, so at j = 20 next is 24 and
  // carry is 44 & 31 = 12.
  const std::size_t mask = ctx_.e - 1;
  const std::size_t carry_shift = (ctx_.u * ctx_.step) % ctx_.e;
  const auto& eq = ctx_.cs.equality();
  struct AtCosetPoint {
    const Coset& self;
    const std::vector<std::vector<Fp>>& zs;
    const InstanceCoset& columns;
    const std::vector<Column>& eq;
    std::size_t j, next, carry;
    const Fp& z(std::size_t a) const { return zs[a][j]; }
    const Fp& z_next(std::size_t a) const { return zs[a][next]; }
    const Fp& z_carry(std::size_t a) const { return zs[a][carry]; }
    const Fp& value(std::size_t i) const { return columns.at(self.ctx_.pk, eq[i], j); }
    const Fp& sigma_term(std::size_t i) const { return self.sigma_term_[i][j]; }
    const Fp& id_term(std::size_t i) const { return self.id_term_[i][j]; }
  };
  const Shape shape(ctx_.cs);
  for (std::size_t j = begin; j < end; ++j) {
    const AtCosetPoint p{*this, z, columns, eq, j, (j + ctx_.step) & mask, (j + carry_shift) & mask};
    Fp h = acc[j];
    // Folds each term into acc[j] as h y + term, in the order constraints emits them, which is the
    // same order fold_at gives the verifier.
    auto fold = [&](const Fp& term) { h = h * y + term; };
    constraints(p, Selectors{ctx_.pk.l0[j], ctx_.pk.l_last[j], ctx_.pk.l_active[j]}, shape, fold);
    acc[j] = h;
  }
}

void fold_at(Fold& fold, const PointView& view, const VerifyingKey& vk, std::size_t m, const Challenges& ch,
             const Selectors& s) {
  using K = OpenedPoly::Kind;
  struct AtX {
    const PointView& view;
    const ConstraintSystem& cs;
    std::size_t m;
    const Challenges& ch;
    std::int64_t carry;
    std::vector<Fp> id;  // beta delta^i x + gamma
    const Fp& z(std::size_t a) const { return view.eval(K::permutation, m, a, 0); }
    const Fp& z_next(std::size_t a) const { return view.eval(K::permutation, m, a, 1); }
    const Fp& z_carry(std::size_t a) const { return view.eval(K::permutation, m, a, carry); }
    Fp value(std::size_t i) const { return view.query(m, Query{cs.equality()[i], 0}); }
    Fp sigma_term(std::size_t i) const { return ch.beta * view.eval(K::sigma, 0, i, 0) + ch.gamma; }
    const Fp& id_term(std::size_t i) const { return id[i]; }
  };
  // carry is rotation u, matching the extra opening of every chunk but the last.
  AtX p{view, vk.cs, m, ch, static_cast<std::int64_t>(vk.usable_rows()), delta_powers(vk.cs.equality().size())};
  // Turns each delta^i into beta delta^i x + gamma, the verifier's counterpart of id_term.
  for (auto& d : p.id) d = ch.beta * d * ch.x + ch.gamma;
  constraints(p, s, Shape(vk.cs), fold);
}

}  // namespace zuv::zk::permutation
