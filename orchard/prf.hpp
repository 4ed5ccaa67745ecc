#pragma once
// The keyed hashes that expand a 32-byte secret into key material.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "common/blake2b.hpp"
#include "common/secret.hpp"
#include "pasta/fields.hpp"

namespace zuv::orchard {

using pasta::Fp;
using pasta::Fq;

// PRF^expand: BLAKE2b-512 personalised "Zcash_ExpandSeed" over key || t,
// where t is the concatenation of `pieces` (a domain byte first).
inline SecretArray<64> prf_expand(std::span<const std::uint8_t, 32> key,
                                  std::initializer_list<std::span<const std::uint8_t>> pieces) {
  crypto_generichash_blake2b_state st;
  std::uint8_t pers[crypto_generichash_blake2b_PERSONALBYTES] = {'Z', 'c', 'a', 's', 'h', '_', 'E', 'x',
                                                                 'p', 'a', 'n', 'd', 'S', 'e', 'e', 'd'};
  crypto_generichash_blake2b_init_salt_personal(&st, nullptr, 0, 64, nullptr, pers);
  crypto_generichash_blake2b_update(&st, key.data(), key.size());
  for (const auto& p : pieces) crypto_generichash_blake2b_update(&st, p.data(), p.size());
  SecretArray<64> out;
  crypto_generichash_blake2b_final(&st, out.data(), 64);
  sodium_memzero(&st, sizeof st);
  return out;
}

// ToBase and ToScalar: a 64-byte PRF output read as a little-endian integer
// and reduced modulo p or q.
inline Fp to_base(const SecretArray<64>& x) { return Fp::from_wide(x.span()); }
inline Fq to_scalar(const SecretArray<64>& x) { return Fq::from_wide(x.span()); }

}  // namespace zuv::orchard
