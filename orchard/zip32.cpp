#include "orchard/zip32.hpp"

#include "orchard/prf.hpp"

namespace zuv::orchard {

Result<ChainedKey> zip32_master_raw(std::span<const std::uint8_t> seed) {
  if (seed.size() < 32 || seed.size() > 252) return fail("seed must be 32 to 252 bytes");
  std::uint8_t pers[crypto_generichash_blake2b_PERSONALBYTES] = {'Z', 'c', 'a', 's', 'h', 'I', 'P', '3',
                                                                 '2', 'O', 'r', 'c', 'h', 'a', 'r', 'd'};
  SecretArray<64> i;
  crypto_generichash_blake2b_salt_personal(i.data(), 64, seed.data(), seed.size(), nullptr, 0, nullptr, pers);
  ChainedKey out;
  std::copy(i.data(), i.data() + 32, out.sk.data());
  std::copy(i.data() + 32, i.data() + 64, out.chain_code.data());
  return out;
}

Result<ChainedKey> zip32_child_raw(const ChainedKey& parent, std::uint32_t index) {
  if ((index & kHardened) == 0) return fail("only hardened key derivation is supported");
  const std::uint8_t domain[1] = {0x81};
  const std::uint8_t le_index[4] = {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
                                    static_cast<std::uint8_t>(index >> 16), static_cast<std::uint8_t>(index >> 24)};
  const SecretArray<64> i = prf_expand(parent.chain_code.span(), {domain, parent.sk.span(), le_index});
  ChainedKey out;
  std::copy(i.data(), i.data() + 32, out.sk.data());
  std::copy(i.data() + 32, i.data() + 64, out.chain_code.data());
  return out;
}

}  // namespace zuv::orchard
