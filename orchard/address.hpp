#pragma once
// Shielded payment addresses: an 11-byte diversifier d and the diversified
// transmission key pk_d = [ivk] DiversifyHash(d). Raw encoding d || repr(pk_d),
// 43 bytes.
#include <array>
#include <cstdint>
#include <span>

#include "common/error.hpp"
#include "pasta/pallas.hpp"

namespace zuv::orchard {

using pasta::PallasPoint;

using Diversifier = std::array<std::uint8_t, 11>;
// An 88-bit diversifier index, little-endian.
using DiversifierIndex = std::array<std::uint8_t, 11>;

inline constexpr std::size_t kRawAddressSize = 43;

// A diversifier index whose low 4 bytes hold `index` and the rest are zero.
DiversifierIndex diversifier_index_from_u32(std::uint32_t index);

// DiversifyHash: the group hash of d under "z.cash:Orchard-gd", or of the
// empty message when that is the identity. Never the identity.
PallasPoint diversify_hash(const Diversifier& d);

class Address {
 public:
  // pk_d must not be the identity; the key code only makes such addresses.
  Address(const Diversifier& d, const PallasPoint& pk_d) : d_(d), pk_d_(pk_d) {}

  // Refuses a transmission key that is not a valid encoding of a non-identity point.
  static Result<Address> from_bytes(std::span<const std::uint8_t, kRawAddressSize> raw);
  [[nodiscard]] std::array<std::uint8_t, kRawAddressSize> to_bytes() const;

  const Diversifier& diversifier() const { return d_; }
  const PallasPoint& pk_d() const { return pk_d_; }
  [[nodiscard]] PallasPoint g_d() const { return diversify_hash(d_); }

  bool operator==(const Address& o) const { return d_ == o.d_ && pk_d_ == o.pk_d_; }

 private:
  Diversifier d_;
  PallasPoint pk_d_;
};

}  // namespace zuv::orchard
