/*
 * Converts between raw 43-byte addresses and Address values, makes diversifier indices from 32-bit
 * numbers and hashes diversifiers to base points. from_bytes and to_bytes are inverses over the
 * layout d followed by the 32-byte pk_d.
 */
#include "orchard/address.hpp"

#include <algorithm>

#include "orchard/group_hash.hpp"

namespace zuv::orchard {

using pasta::PallasPoint;

DiversifierIndex diversifier_index_from_u32(std::uint32_t index) {
  DiversifierIndex j{};
  // Little-endian: index 0x01020304 gives bytes 04 03 02 01 followed by seven zero bytes.
  for (int i = 0; i < 4; ++i) j[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(index >> (8 * i));
  return j;
}

PallasPoint diversify_hash(const Diversifier& d) {
  // 17 is the length of the personalisation string, passed without its terminating zero byte.
  const PallasPoint g = group_hash(std::span<const std::uint8_t>(
                                       reinterpret_cast<const std::uint8_t*>("z.cash:Orchard-gd"), 17),
                                   d);
  if (!g.is_identity()) return g;
  return group_hash("z.cash:Orchard-gd", "");
}

Result<Address> Address::from_bytes(std::span<const std::uint8_t, kRawAddressSize> raw) {
  Diversifier d{};
  std::copy_n(raw.begin(), d.size(), d.begin());
  const auto pk_d = PallasPoint::from_bytes_vartime(raw.subspan<11, 32>());
  if (!pk_d || pk_d->is_identity()) return fail("invalid transmission key in shielded address");
  return Address(d, *pk_d);
}

std::array<std::uint8_t, kRawAddressSize> Address::to_bytes() const {
  std::array<std::uint8_t, kRawAddressSize> out{};
  std::copy(d_.begin(), d_.end(), out.begin());
  const auto pk = pk_d_.to_bytes();
  std::copy(pk.begin(), pk.end(), out.begin() + 11);
  return out;
}

}  // namespace zuv::orchard
