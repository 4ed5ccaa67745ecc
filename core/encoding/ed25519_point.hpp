#pragma once
// Just enough Edwards25519 arithmetic to tell whether 32 bytes name a usable
// public key: decoding (decompression) and the small-order ("weak key") test.
// Variable time; only public keys pass through here.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace zuv {

struct Ed25519Point {
  // Extended coordinates over GF(2^255 - 19), 5 limbs of 51 bits each.
  std::array<std::uint64_t, 5> x{}, y{}, z{};
};

// Decodes a compressed point: y must be below the field modulus and on the
// curve, and x = 0 must not carry the sign bit. Nothing on refusal.
std::optional<Ed25519Point> ed25519_decode_point_vartime(std::span<const std::uint8_t, 32> bytes);

// True when 8 times the point is the identity.
bool ed25519_has_small_order_vartime(const Ed25519Point& p);

}  // namespace zuv
