/*
 * Derives ZIP 32 Orchard keys in two layers. The raw functions split a 64-byte BLAKE2b or
 * PRF^expand output into a 32-byte key and a chain code without checking the key. The extended
 * functions wrap them, reject keys that SpendingKey::from_bytes refuses, and record depth, parent
 * tag and child index for the encoding. zip32_account_key walks m/32'/coin'/account' on raw keys
 * and checks the key at every step.
 */
#include "orchard/zip32.hpp"

#include <algorithm>

#include "orchard/prf.hpp"

namespace zuv::orchard {

Result<ChainedKey> zip32_master_raw(std::span<const std::uint8_t> seed) {
  // The bounds are inclusive: 32 and 252 bytes pass, 31 and 253 fail.
  if (seed.size() < 32 || seed.size() > 252) return fail("seed must be 32 to 252 bytes");
  // Exactly 16 characters, the BLAKE2b personalization length, with no terminating zero.
  std::uint8_t pers[crypto_generichash_blake2b_PERSONALBYTES] = {'Z', 'c', 'a', 's', 'h', 'I', 'P', '3',
                                                                 '2', 'O', 'r', 'c', 'h', 'a', 'r', 'd'};
  SecretArray<64> i;
  // Unkeyed, with no salt and a 64-byte output: the first half becomes sk and the second the chain
  // code.
  crypto_generichash_blake2b_salt_personal(i.data(), 64, seed.data(), seed.size(), nullptr, 0, nullptr, pers);
  ChainedKey out;
  std::copy(i.data(), i.data() + 32, out.sk.data());
  std::copy(i.data() + 32, i.data() + 64, out.chain_code.data());
  return out;
}

Result<ChainedKey> zip32_child_raw(const ChainedKey& parent, std::uint32_t index) {
  // Non-hardened indices are refused here, so every caller inherits this rule.
  if ((index & kHardened) == 0) return fail("only hardened key derivation is supported");
  const std::uint8_t domain[1] = {0x81};
  // The index is serialised little-endian: 0x80000001 gives 01 00 00 80.
  const std::uint8_t le_index[4] = {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
                                    static_cast<std::uint8_t>(index >> 16), static_cast<std::uint8_t>(index >> 24)};
  // PRF^expand keyed by the parent's chain code over 0x81 || parent sk || index; the 64 bytes
  // split like the master's.
  const SecretArray<64> i = prf_expand(parent.chain_code.span(), {domain, parent.sk.span(), le_index});
  ChainedKey out;
  std::copy(i.data(), i.data() + 32, out.sk.data());
  std::copy(i.data() + 32, i.data() + 64, out.chain_code.data());
  return out;
}

Result<ExtendedSpendingKey> zip32_master(std::span<const std::uint8_t> seed) {
  auto raw = zip32_master_raw(seed);
  if (!raw) return fail(raw.error());
  auto sk = SpendingKey::from_bytes(raw->sk.span());
  if (!sk) return fail(kInvalidSeedKey);
  return ExtendedSpendingKey{0, {}, 0, raw->chain_code, std::move(*sk)};
}

Result<ExtendedSpendingKey> zip32_child(const ExtendedSpendingKey& parent, std::uint32_t index) {
  // Depth is one byte in the encoding; refusing at 255 keeps depth + 1 from wrapping to 0.
  if (parent.depth == 0xff) return fail("key tree depth exhausted");
  auto raw = zip32_child_raw(ChainedKey{parent.sk.bytes(), parent.chain_code}, index);
  if (!raw) return fail(raw.error());
  auto sk = SpendingKey::from_bytes(raw->sk.span());
  if (!sk) return fail(kInvalidSeedKey);
  // The child's tag is the first 4 bytes of the parent's full viewing key fingerprint.
  const auto fp = FullViewingKey::from_spending_key(parent.sk).fingerprint();
  ExtendedSpendingKey child{static_cast<std::uint8_t>(parent.depth + 1), {}, index, raw->chain_code, std::move(*sk)};
  std::copy_n(fp.begin(), 4, child.parent_fvk_tag.begin());
  return child;
}

Result<SpendingKey> zip32_account_key(std::span<const std::uint8_t> seed, std::uint32_t coin_type,
                                      std::uint32_t account) {
  // One OR tests both arguments: either one with the top bit set is refused, since the loop below
  // sets that bit itself.
  if ((coin_type | account) & kHardened) return fail("coin type and account must be below 2^31");
  // Only the spending key is kept, so the parent tags are not computed on the way down.
  auto raw = zip32_master_raw(seed);
  if (!raw) return fail(raw.error());
  // The master and every intermediate key must parse as spending keys, as zip32_master and
  // zip32_child require, so this path fails wherever the full derivation would.
  if (!SpendingKey::from_bytes(raw->sk.span())) return fail(kInvalidSeedKey);
  // Purpose 32', then coin type and account, each hardened.
  for (const std::uint32_t index : {32u | kHardened, coin_type | kHardened, account | kHardened}) {
    raw = zip32_child_raw(*raw, index);
    if (!raw) return fail(raw.error());
    if (!SpendingKey::from_bytes(raw->sk.span())) return fail(kInvalidSeedKey);
  }
  // Parses the final key again; the last loop check has already accepted it.
  return *SpendingKey::from_bytes(raw->sk.span());
}

SecretArray<kExtendedSpendingKeySize> ExtendedSpendingKey::to_bytes() const {
  SecretArray<kExtendedSpendingKeySize> out;
  std::uint8_t* w = out.data();
  *w++ = depth;
  w = std::copy(parent_fvk_tag.begin(), parent_fvk_tag.end(), w);
  for (int i = 0; i < 4; ++i) *w++ = static_cast<std::uint8_t>(child_index >> (8 * i));
  w = std::copy(chain_code.data(), chain_code.data() + 32, w);
  std::copy(sk.bytes().data(), sk.bytes().data() + 32, w);
  return out;
}

}  // namespace zuv::orchard
