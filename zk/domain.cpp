#include "zk/domain.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "common/parallel.hpp"

namespace zuv::zk {
namespace {

// Below this many elements a pass is not worth waking the pool.
constexpr std::size_t kParallelGrain = 1024;

// Twiddles of a transform of size 2^bits, one run per stage.
std::vector<Fp> stage_twiddles(int bits, const Fp& root) {
  const std::size_t size = std::size_t{1} << bits;
  std::vector<Fp> tw(size > 1 ? size - 1 : 0);
  for (std::size_t h = 1; h < size; h <<= 1) {
    // root_{2h} = root^(size / 2h)
    Fp w = root;
    for (std::size_t s = size / (2 * h); s > 1; s >>= 1) w = w.square();
    Fp acc = Fp::one();
    for (std::size_t j = 0; j < h; ++j) {
      tw[h - 1 + j] = acc;
      acc *= w;
    }
  }
  return tw;
}

std::size_t bit_reverse(std::size_t i, int bits) {
  std::size_t r = 0;
  for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
  return r;
}

// a[i] *= start * step^i for i in [0, a.size()), in parallel chunks that each
// find their first power on their own.
void scale_by_powers(std::span<Fp> a, const Fp& step) {
  parallel_for(
      a.size(),
      [&](std::size_t begin, std::size_t end) {
        Fp p = step.pow_vartime(begin);
        for (std::size_t i = begin; i < end; ++i) {
          a[i] *= p;
          p *= step;
        }
      },
      kParallelGrain);
}

}  // namespace

Domain::Domain(int k) : k_(k), n_(std::size_t{1} << (k > 0 && k <= max_k ? k : 1)) {
  if (k < 1 || k > max_k) std::abort();  // a caller's bug
  // The 2^32-th root squared down to the orders we need.
  Fp ext = Fp::root_of_unity();
  for (int i = Fp::two_adicity; i > k + extension_bits; --i) ext = ext.square();
  ext_omega_ = ext;
  omega_ = ext;
  for (int i = 0; i < extension_bits; ++i) omega_ = omega_.square();
  omega_inv_ = omega_.inverse();
  n_inv_ = Fp::from_u64(n_).inverse();
  ext_n_inv_ = Fp::from_u64(extended_n()).inverse();

  // t(5 w^i) = 5^n (w^n)^i - 1 with w^n a primitive 8th root of unity.
  const Fp shift_n = coset_shift().pow_vartime(n_);
  const Fp zeta = ext_omega_.pow_vartime(n_);
  Fp z = Fp::one();
  for (int i = 0; i < (1 << extension_bits); ++i) {
    t_inv_coset_.push_back(shift_n * z - Fp::one());
    z *= zeta;
  }
  batch_invert_vartime(std::span<Fp>(t_inv_coset_));
}

void Domain::transform(std::span<Fp> a, int bits, const std::vector<Fp>& tw) {
  const std::size_t size = a.size();
  parallel_for(
      size,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          const std::size_t r = bit_reverse(i, bits);
          if (i < r) std::swap(a[i], a[r]);
        }
      },
      kParallelGrain);

  // Stages within blocks of `block` elements touch only their block, so the
  // blocks run in parallel with every small stage done while in cache.
  const std::size_t block = std::min<std::size_t>(size, kParallelGrain);
  parallel_for(
      size / block,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t b = begin; b < end; ++b) {
          Fp* x = a.data() + b * block;
          for (std::size_t h = 1; h < block; h <<= 1) {
            const Fp* w = tw.data() + h - 1;
            for (std::size_t g = 0; g < block; g += 2 * h) {
              for (std::size_t j = 0; j < h; ++j) {
                const Fp t = x[g + j + h] * w[j];
                x[g + j + h] = x[g + j] - t;
                x[g + j] += t;
              }
            }
          }
        }
      },
      1);

  // The remaining stages, each split over its butterflies.
  for (std::size_t h = block; h < size; h <<= 1) {
    const Fp* w = tw.data() + h - 1;
    parallel_for(
        size / 2,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t bfly = begin; bfly < end; ++bfly) {
            const std::size_t j = bfly & (h - 1);
            const std::size_t i0 = ((bfly - j) << 1) + j;
            const Fp t = a[i0 + h] * w[j];
            a[i0 + h] = a[i0] - t;
            a[i0] += t;
          }
        },
        kParallelGrain);
  }
}

const std::vector<Fp>& Domain::twiddles() const {
  std::call_once(twiddles_once_, [this] { twiddles_ = stage_twiddles(k_, omega_); });
  return twiddles_;
}

const std::vector<Fp>& Domain::ext_twiddles() const {
  std::call_once(ext_twiddles_once_, [this] { ext_twiddles_ = stage_twiddles(k_ + extension_bits, ext_omega_); });
  return ext_twiddles_;
}

void Domain::fft(std::span<Fp> a) const {
  if (a.size() != n_) std::abort();
  transform(a, k_, twiddles());
}

void Domain::ifft(std::span<Fp> a) const {
  if (a.size() != n_) std::abort();
  // The transform with omega^-1 is the transform with omega, then the
  // entries 1 .. n-1 reversed.
  transform(a, k_, twiddles());
  std::reverse(a.begin() + 1, a.end());
  parallel_for(
      a.size(),
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) a[i] *= n_inv_;
      },
      kParallelGrain);
}

std::vector<Fp> Domain::coeff_to_extended(std::span<const Fp> coeffs) const {
  if (coeffs.size() > extended_n()) std::abort();
  std::vector<Fp> out(extended_n());
  std::copy(coeffs.begin(), coeffs.end(), out.begin());
  // p(5 X) has coefficients c_i 5^i; its plain transform is p on the coset.
  scale_by_powers(std::span<Fp>(out).first(coeffs.size()), coset_shift());
  transform(out, k_ + extension_bits, ext_twiddles());
  return out;
}

std::vector<Fp> Domain::extended_to_coeff(std::vector<Fp> values) const {
  if (values.size() != extended_n()) std::abort();
  transform(values, k_ + extension_bits, ext_twiddles());
  std::reverse(values.begin() + 1, values.end());
  // Undo the shift and the transform's factor 8n in one pass: c_i / (8n 5^i).
  const Fp shift_inv = coset_shift().inverse();
  const Fp scale = ext_n_inv_;
  parallel_for(
      values.size(),
      [&](std::size_t begin, std::size_t end) {
        Fp p = shift_inv.pow_vartime(begin) * scale;
        for (std::size_t i = begin; i < end; ++i) {
          values[i] *= p;
          p *= shift_inv;
        }
      },
      kParallelGrain);
  return values;
}

std::vector<Fp> Domain::lagrange_to_extended(std::span<const Fp> values) const {
  if (values.size() != n_) std::abort();
  std::vector<Fp> coeffs(values.begin(), values.end());
  ifft(coeffs);
  return coeff_to_extended(coeffs);
}

void Domain::divide_by_vanishing(std::span<Fp> values) const {
  if (values.size() != extended_n()) std::abort();
  const std::size_t mask = (std::size_t{1} << extension_bits) - 1;
  parallel_for(
      values.size(),
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) values[i] *= t_inv_coset_[i & mask];
      },
      kParallelGrain);
}

Fp Domain::vanishing_at(const Fp& x) const {
  Fp p = x;
  for (int i = 0; i < k_; ++i) p = p.square();
  return p - Fp::one();
}

Fp Domain::rotate(const Fp& x, long rotation) const {
  const long n = static_cast<long>(n_);
  const long r = ((rotation % n) + n) % n;
  return x * omega_.pow_vartime(static_cast<std::uint64_t>(r));
}

std::vector<Fp> Domain::lagrange_at(const Fp& x, long from, long to) const {
  std::vector<Fp> out;
  if (to <= from) return out;
  const std::size_t count = static_cast<std::size_t>(to - from);
  out.resize(count);
  const Fp first = rotate(Fp::one(), from);  // omega^from
  const Fp t = vanishing_at(x);
  if (t.is_zero()) {
    // x is a row: L_i(x) is 1 exactly where omega^i = x.
    Fp w = first;
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = w == x ? Fp::one() : Fp::zero();
      w *= omega_;
    }
    return out;
  }
  // L_i(x) = omega^i (x^n - 1) / (n (x - omega^i))
  std::vector<Fp> w(count);
  Fp wi = first;
  for (std::size_t i = 0; i < count; ++i) {
    w[i] = wi;
    out[i] = x - wi;
    wi *= omega_;
  }
  batch_invert_vartime(std::span<Fp>(out));
  const Fp common = t * n_inv_;
  for (std::size_t i = 0; i < count; ++i) out[i] = out[i] * w[i] * common;
  return out;
}

}  // namespace zuv::zk
