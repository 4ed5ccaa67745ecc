#include "zk/ipa.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "common/parallel.hpp"
#include "pasta/msm.hpp"
#include "zk/test_hooks.hpp"

namespace zuv::zk {
namespace {

using pasta::msm_vartime;

bool is_power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

int log2_exact(std::size_t n) {
  int k = 0;
  while ((std::size_t{1} << k) < n) ++k;
  return k;
}

Fp inner_product(std::span<const Fp> a, std::span<const Fp> b) {
  Fp acc;
  for (std::size_t i = 0; i < a.size(); ++i) acc += a[i] * b[i];
  return acc;
}

// G_lo[i] + [u] G_hi[i] for every i, back in affine form. u is a public
// challenge, so the variable-time multiplication serves.
std::vector<VestaAffine> fold_generators(std::span<const VestaAffine> g, const Fp& u) {
  const std::size_t half = g.size() / 2;
  std::vector<VestaPoint> sum = pasta::mul_each_vartime(g.subspan(half), u);
  parallel_for(
      half,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) sum[i] = sum[i].add_mixed(g[i]);
      },
      64);
  std::vector<VestaAffine> out(half);
  // Affine coordinates are unique, so how the chunks fall does not matter.
  parallel_for(
      half,
      [&](std::size_t begin, std::size_t end) {
        VestaPoint::batch_to_affine_vartime(std::span<const VestaPoint>(sum).subspan(begin, end - begin),
                                    std::span<VestaAffine>(out).subspan(begin, end - begin));
      },
      64);
  return out;
}

// One attempt at an opening; false when a challenge came out refused.
// `seam` is the test-only opener's (test_hooks.hpp), null in every program.
bool try_open(const Params& params, TranscriptWriter& transcript, Rng& rng, std::span<const Fp> p, const Fp& blind,
              const Fp& x, const detail::OpeningSeam* seam) {
  const std::size_t n = p.size();
  const int k = log2_exact(n);

  // s(X) random with s(x) = 0.
  std::vector<Fp> s(n);
  for (auto& c : s) c = random_scalar(rng);
  Fp s_at_x, xp = Fp::one();
  for (std::size_t i = 0; i < n; ++i) {
    s_at_x += s[i] * xp;
    xp *= x;
  }
  s[0] -= s_at_x;
  if (seam && seam->masks) seam->masks->push_back(s);
  const Fp s_blind = random_scalar(rng);
  const VestaPoint u_point(params.u());
  VestaPoint s_commitment = ipa_commit(params, s, s_blind);
  if (seam) s_commitment = s_commitment + u_point.mul(seam->s_u);
  transcript.write_point(s_commitment);

  const Fp xi = transcript.squeeze_challenge();
  const Fp z = transcript.squeeze_challenge();
  if (z.is_zero()) return false;
  const Fp z_used = seam && seam->z ? *seam->z : z;

  // p'(X) = p(X) - p(x) + xi s(X), which has a root at x.
  std::vector<Fp> a(n);
  Fp v, b_acc = Fp::one();
  for (std::size_t i = 0; i < n; ++i) {
    v += p[i] * b_acc;
    b_acc *= x;
  }
  for (std::size_t i = 0; i < n; ++i) a[i] = p[i] + xi * s[i];
  a[0] -= v;
  if (seam) a[0] -= seam->claimed_offset;
  Fp f = blind + xi * s_blind;

  std::vector<Fp> b(n);
  b_acc = Fp::one();
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = b_acc;
    b_acc *= x;
  }
  const VestaPoint w_point(params.w());
  std::vector<VestaAffine> g(params.g(k).begin(), params.g(k).end());

  for (int round = 0; round < k; ++round) {
    const std::size_t half = a.size() / 2;
    const std::span<const Fp> a_lo(a.data(), half), a_hi(a.data() + half, half);
    const std::span<const Fp> b_lo(b.data(), half), b_hi(b.data() + half, half);
    const std::span<const VestaAffine> g_lo(g.data(), half), g_hi(g.data() + half, half);

    const Fp l_blind = random_scalar(rng);
    const Fp r_blind = random_scalar(rng);
    const VestaPoint l =
        msm_vartime(a_hi, g_lo) + u_point.mul(z_used * inner_product(a_hi, b_lo)) + w_point.mul(l_blind);
    const VestaPoint r =
        msm_vartime(a_lo, g_hi) + u_point.mul(z_used * inner_product(a_lo, b_hi)) + w_point.mul(r_blind);
    transcript.write_point(l);
    transcript.write_point(r);

    const Fp u = transcript.squeeze_challenge();
    if (u.is_zero()) return false;
    const Fp u_inv = u.inverse();
    f += u_inv * l_blind + u * r_blind;

    for (std::size_t i = 0; i < half; ++i) {
      a[i] += u_inv * a[half + i];
      b[i] += u * b[half + i];
    }
    a.resize(half);
    b.resize(half);
    // The prover never needs the last folded generator.
    if (round + 1 < k) g = fold_generators(g, u);
  }
  // The verifier refuses b folded to zero (it would not bind c).
  if (b[0].is_zero()) return false;
  transcript.write_scalar(a[0]);
  transcript.write_scalar(f);
  return true;
}

}  // namespace

Fp random_scalar(Rng& rng) {
  std::array<std::uint8_t, 64> wide{};
  rng.fill(wide);
  return Fp::from_wide(wide);
}

Msm::Msm(const Params& params, int k) : params_(&params), k_(k), g_(params.g(k).size()) {}

void Msm::add_point(const Fp& scalar, const VestaPoint& p) {
  scalars_.push_back(scalar);
  points_.push_back(p);
}

void Msm::add_msm(const Msm& other) {
  if (other.k_ != k_ || other.params_ != params_) std::abort();  // a caller's bug
  for (std::size_t i = 0; i < g_.size(); ++i) g_[i] += other.g_[i];
  u_ += other.u_;
  w_ += other.w_;
  scalars_.insert(scalars_.end(), other.scalars_.begin(), other.scalars_.end());
  points_.insert(points_.end(), other.points_.begin(), other.points_.end());
}

void Msm::scale(const Fp& s) {
  for (auto& c : g_) c *= s;
  u_ *= s;
  w_ *= s;
  for (auto& c : scalars_) c *= s;
}

VestaPoint Msm::evaluate() const {
  const auto g = params_->g(k_);
  std::vector<Fp> scalars;
  std::vector<VestaAffine> points;
  scalars.reserve(g.size() + 2 + scalars_.size());
  points.reserve(scalars.capacity());
  scalars.insert(scalars.end(), g_.begin(), g_.end());
  points.insert(points.end(), g.begin(), g.end());
  scalars.push_back(u_);
  points.push_back(params_->u());
  scalars.push_back(w_);
  points.push_back(params_->w());
  std::vector<VestaAffine> others(points_.size());
  VestaPoint::batch_to_affine_vartime(points_, others);
  scalars.insert(scalars.end(), scalars_.begin(), scalars_.end());
  points.insert(points.end(), others.begin(), others.end());
  return msm_vartime(scalars, points);
}

VestaPoint ipa_commit(const Params& params, std::span<const Fp> coeffs, const Fp& blind) {
  const auto g = params.g();
  if (coeffs.size() > g.size()) std::abort();  // a caller's bug
  return msm_vartime(coeffs, g.first(coeffs.size())) + VestaPoint(params.w()).mul(blind);
}

void ipa_open(const Params& params, TranscriptWriter& transcript, Rng& rng, std::span<const Fp> p, const Fp& blind,
              const Fp& x) {
  if (!is_power_of_two(p.size()) || p.size() < 2 || p.size() > params.g().size()) std::abort();  // a caller's bug
  const detail::OpeningSeam* seam = detail::hooks_in_use().opening;
  const auto start = transcript.checkpoint();
  while (!try_open(params, transcript, rng, p, blind, x, seam)) transcript.rewind(start);
}

Result<Msm> ipa_verify_deferred(const Params& params, TranscriptReader& transcript, Msm commitment, const Fp& x,
                                const Fp& v) {
  if (&commitment.params() != &params) std::abort();  // a caller's bug
  const int k = commitment.k();
  const std::size_t n = std::size_t{1} << k;
  auto s_commitment = transcript.read_point();
  if (!s_commitment) return fail(s_commitment.error().context("opening proof: S"));
  const Fp xi = transcript.squeeze_challenge();
  const Fp z = transcript.squeeze_challenge();
  if (z.is_zero()) return fail("opening proof: refused challenge z = 0");

  std::vector<VestaPoint> ls, rs;
  std::vector<Fp> us;
  for (int j = 0; j < k; ++j) {
    auto l = transcript.read_point();
    if (!l) return fail(l.error().context("opening proof: L"));
    auto r = transcript.read_point();
    if (!r) return fail(r.error().context("opening proof: R"));
    const Fp u = transcript.squeeze_challenge();
    if (u.is_zero()) return fail("opening proof: refused challenge u = 0");
    ls.push_back(*l);
    rs.push_back(*r);
    us.push_back(u);
  }
  auto c = transcript.read_scalar();
  if (!c) return fail(c.error().context("opening proof: c"));
  auto f = transcript.read_scalar();
  if (!f) return fail(f.error().context("opening proof: f"));

  // b folded: prod_j (1 + u_{k-1-j} x^(2^j)).
  Fp b0 = Fp::one(), x_pow = x;
  for (int j = 0; j < k; ++j) {
    b0 *= Fp::one() + us[static_cast<std::size_t>(k - 1 - j)] * x_pow;
    x_pow = x_pow.square();
  }
  if (b0.is_zero()) return fail("opening proof: refused challenges folding b to 0");

  // s_i = prod over the set bits t of i of u_{k-1-t}: G'_0 = <s, G>. The
  // low bits' products first, then each block of them scaled by its high
  // bits' product, the blocks on the pool.
  const int low_bits = std::min(k, 6);
  const std::size_t block = std::size_t{1} << low_bits;
  std::vector<Fp> s(block);
  s[0] = Fp::one();
  for (int t = 0; t < low_bits; ++t) {
    const std::size_t len = std::size_t{1} << t;
    const Fp& u = us[static_cast<std::size_t>(k - 1 - t)];
    for (std::size_t i = 0; i < len; ++i) s[len + i] = s[i] * u;
  }

  std::vector<Fp> u_inv = us;
  pasta::batch_invert_vartime(std::span<Fp>(u_inv));

  // sum u_j^-1 L_j + P - [v]G_0 + [xi]S + sum u_j R_j - [c]G'_0 - [c b0 z]U - [f]W
  Msm check = std::move(commitment);
  check.add_g(0, -v);
  check.add_point(xi, *s_commitment);
  for (int j = 0; j < k; ++j) {
    check.add_point(u_inv[static_cast<std::size_t>(j)], ls[static_cast<std::size_t>(j)]);
    check.add_point(us[static_cast<std::size_t>(j)], rs[static_cast<std::size_t>(j)]);
  }
  const Fp neg_c = -*c;
  parallel_for(n / block, [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) {
      Fp high = neg_c;
      for (int t = low_bits; t < k; ++t)
        if ((b >> (t - low_bits)) & 1) high *= us[static_cast<std::size_t>(k - 1 - t)];
      for (std::size_t i = 0; i < block; ++i) check.add_g(b * block + i, high * s[i]);
    }
  });
  check.add_u(neg_c * b0 * z);
  check.add_w(-*f);
  return check;
}

Result<void> ipa_verify(const Params& params, TranscriptReader& transcript, int k, const VestaPoint& commitment,
                        const Fp& x, const Fp& v) {
  Msm p(params, k);
  p.add_point(Fp::one(), commitment);
  auto check = ipa_verify_deferred(params, transcript, p, x, v);
  if (!check) return fail(check.error());
  if (!check->is_identity()) return fail("opening proof does not verify");
  return {};
}

}  // namespace zuv::zk
