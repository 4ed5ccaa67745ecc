#pragma once
// The public parameters of the inner-product commitment: generators
// G_0 .. G_{2^12 - 1}, U and W on Vesta, with no known discrete-log relation
// between any of them. Each comes from try-and-increment: for counter
// 0, 1, ..., x = BLAKE2b-512("zuv-ipa-params-1" personalisation; label,
// index, counter) reduced mod q, until x^3 + 5 is a square; the low bit of
// y is the hash's first byte's low bit. Labels: "G" with index i, "U" and
// "W" with index 0. Derived once per process on the worker pool: U, W and
// G_0 .. G_{2^eager_k - 1} (what proofs of circuits up to 2^eager_k rows
// need) on first use, the rest on the first ask for more.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "pasta/pallas.hpp"

namespace zuv::zk {

using pasta::VestaAffine;

class Params {
 public:
  // Circuits of up to 2^max_k rows can be committed to.
  static constexpr int max_k = 12;
  // The generators derived on first use: enough for the action circuit.
  static constexpr int eager_k = 11;

  // The process's parameters.
  static const Params& get();

  // G_0 .. G_{2^k - 1}, k <= max_k.
  std::span<const VestaAffine> g(int k) const;
  std::span<const VestaAffine> g() const { return g(max_k); }
  const VestaAffine& u() const { return u_; }
  const VestaAffine& w() const { return w_; }

  // One generator by its label and index, derived afresh (tests and tools).
  static VestaAffine derive(char label, std::uint32_t index);

 private:
  Params();
  void derive_g(std::size_t begin, std::size_t end) const;
  // Sized for max_k from the start; entries from 2^eager_k on are written
  // once, under `upper_`, before any reader may look at them.
  mutable std::vector<VestaAffine> g_;
  mutable std::once_flag upper_;
  VestaAffine u_, w_;
};

}  // namespace zuv::zk
