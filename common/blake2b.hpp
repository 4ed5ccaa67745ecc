#pragma once
// BLAKE2b with a 16-byte personalisation (shorter ones are zero-padded), over
// several input pieces, as the shielded protocol's PRFs and hashes use it.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>

namespace zuv {

template <std::size_t OutLen>
std::array<std::uint8_t, OutLen> blake2b_personal(std::string_view personal,
                                                  std::initializer_list<std::span<const std::uint8_t>> pieces) {
  static_assert(OutLen >= crypto_generichash_blake2b_BYTES_MIN && OutLen <= crypto_generichash_blake2b_BYTES_MAX);
  std::uint8_t pers[crypto_generichash_blake2b_PERSONALBYTES] = {};
  std::memcpy(pers, personal.data(), personal.size() < sizeof pers ? personal.size() : sizeof pers);
  crypto_generichash_blake2b_state st;
  crypto_generichash_blake2b_init_salt_personal(&st, nullptr, 0, OutLen, nullptr, pers);
  for (const auto& p : pieces) crypto_generichash_blake2b_update(&st, p.data(), p.size());
  std::array<std::uint8_t, OutLen> out{};
  crypto_generichash_blake2b_final(&st, out.data(), OutLen);
  sodium_memzero(&st, sizeof st);
  return out;
}

}  // namespace zuv
