#pragma once
// The evaluation domain of a circuit of n = 2^k rows: the powers of omega, a
// primitive n-th root of unity in Fp, and the extended coset of 8n points
// 5 * omega_ext^i (omega_ext a primitive 8n-th root) on which the prover
// evaluates gate expressions of degree up to 9 and divides by the vanishing
// polynomial t(X) = X^n - 1, which has no zero there.
//
// Offers radix-2 FFT/iFFT with twiddles worked out on the first transform
// (a verifier never transforms; spread over the worker pool for large sizes), conversion between coefficients and the coset,
// division by t on the coset, and the Lagrange basis and t at any point.
// Results never depend on the number of threads.
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "pasta/fields.hpp"

namespace zuv::zk {

using pasta::Fp;

class Domain {
 public:
  // The coset has 2^extension_bits points per row.
  static constexpr int extension_bits = 3;
  static constexpr int max_k = Fp::two_adicity - extension_bits;

  // 1 <= k <= max_k; anything else is a caller's bug and aborts.
  explicit Domain(int k);

  int k() const { return k_; }
  std::size_t n() const { return n_; }
  const Fp& omega() const { return omega_; }
  const Fp& omega_inv() const { return omega_inv_; }
  std::size_t extended_n() const { return n_ << extension_bits; }
  const Fp& extended_omega() const { return ext_omega_; }
  // The coset shift, 5.
  static Fp coset_shift() { return Fp::multiplicative_generator(); }

  // In place, a.size() == n: coefficients to the values at omega^i, and back.
  void fft(std::span<Fp> a) const;
  void ifft(std::span<Fp> a) const;

  // Coefficients (at most extended_n of them) to the values at
  // 5 * omega_ext^i for i < extended_n.
  std::vector<Fp> coeff_to_extended(std::span<const Fp> coeffs) const;
  // The inverse: values on the coset to extended_n coefficients.
  std::vector<Fp> extended_to_coeff(std::vector<Fp> values) const;
  // Values at the rows (omega^i, i < n) to values on the coset.
  std::vector<Fp> lagrange_to_extended(std::span<const Fp> values) const;

  // Divides values on the coset (extended_n of them) by t, in place.
  void divide_by_vanishing(std::span<Fp> extended_values) const;

  // t(x) = x^n - 1.
  Fp vanishing_at(const Fp& x) const;
  // A challenge the verifier refuses: 0, or a row (t(x) = 0), where an
  // opening would reveal the prover's table instead of a blinded value.
  bool refused_challenge(const Fp& x) const { return x.is_zero() || vanishing_at(x).is_zero(); }
  // L_i(x) for i = from .. to - 1, each index taken modulo n (negative ones
  // too): L_i is the polynomial of degree < n that is 1 at omega^i and 0 at
  // the other rows. Exact also when x is a row.
  std::vector<Fp> lagrange_at(const Fp& x, long from, long to) const;
  // x * omega^rotation, for any rotation.
  Fp rotate(const Fp& x, long rotation) const;

 private:
  // One radix-2 transform of a.size() = 2^bits with twiddles tw.
  static void transform(std::span<Fp> a, int bits, const std::vector<Fp>& tw);
  // The twiddles of the transforms of n and of extended_n points, made once.
  const std::vector<Fp>& twiddles() const;
  const std::vector<Fp>& ext_twiddles() const;

  int k_;
  std::size_t n_;
  Fp omega_, omega_inv_, ext_omega_, n_inv_, ext_n_inv_;
  // tw[h - 1 + j] = root_{2h}^j for each half-size h = 1, 2, 4, ...; each
  // written once, under its flag, before any transform reads it.
  mutable std::once_flag twiddles_once_, ext_twiddles_once_;
  mutable std::vector<Fp> twiddles_, ext_twiddles_;
  std::vector<Fp> t_inv_coset_;  // 1 / t(5 omega_ext^i): depends on i mod 2^extension_bits only
};

}  // namespace zuv::zk
