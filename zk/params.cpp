/*
 * Hashes labels to points on Vesta and serves them from one process-wide instance. derive retries
 * personalised BLAKE2b over label, index and counter until the result is a point's x. The
 * constructor fills U, W and the first 2^eager_k generators, and g fills the rest once, the first
 * time more are asked for.
 */
#include "zk/params.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "common/parallel.hpp"

namespace zuv::zk {
namespace {

using pasta::Fq;

constexpr char kPersonal[crypto_generichash_blake2b_PERSONALBYTES + 1] = "zuv-ipa-params-1";

}  // namespace

VestaAffine Params::derive(char label, std::uint32_t index) {
  static_assert(sizeof kPersonal - 1 == crypto_generichash_blake2b_PERSONALBYTES);
  const Fq b = Fq::from_u64(5);
  for (std::uint32_t counter = 0;; ++counter) {
    // Nine bytes: the label, then the index and the counter, each little-endian in four bytes.
    std::array<std::uint8_t, 9> input{};
    input[0] = static_cast<std::uint8_t>(label);
    for (int i = 0; i < 4; ++i) {
      input[1 + i] = static_cast<std::uint8_t>(index >> (8 * i));
      input[5 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
    std::array<std::uint8_t, 64> h{};
    crypto_generichash_blake2b_salt_personal(h.data(), h.size(), input.data(), input.size(), nullptr, 0, nullptr,
                                             reinterpret_cast<const unsigned char*>(kPersonal));
    const Fq x = Fq::from_wide(h);
    // Solves y^2 = x^3 + 5. A non-square has no point at this x, so the next counter is tried.
    const auto y = (x.square() * x + b).sqrt_vartime();
    if (!y) continue;
    // x = 0 has no point (5 is not a square), so y != 0 and both signs exist.
    const bool odd = (h[0] & 1) != 0;
    return VestaAffine::from_xy_unchecked(x, y->is_odd() == odd ? *y : -*y);
  }
}

void Params::derive_g(std::size_t begin, std::size_t end) const {
  parallel_for(
      end - begin,
      [&](std::size_t b, std::size_t e) {
        for (std::size_t i = begin + b; i < begin + e; ++i) g_[i] = derive('G', static_cast<std::uint32_t>(i));
      },
      16);
}

Params::Params() : g_(std::size_t{1} << max_k) {
  derive_g(0, std::size_t{1} << eager_k);
  u_ = derive('U', 0);
  w_ = derive('W', 0);
}

const Params& Params::get() {
  static const Params params;
  return params;
}

std::span<const VestaAffine> Params::g(int k) const {
  if (k < 0 || k > max_k) std::abort();  // a caller's bug
  // call_once runs the upper derivation only once and makes its writes visible to every caller
  // that passes through it. Calls with k at most eager_k read only the part filled in the
  // constructor.
  if (k > eager_k) std::call_once(upper_, [this] { derive_g(std::size_t{1} << eager_k, g_.size()); });
  return std::span<const VestaAffine>(g_).first(std::size_t{1} << k);
}

}  // namespace zuv::zk
