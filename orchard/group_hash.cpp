/*
 * Hashes a domain and message to a Pallas point. hash_to_field expands the message with
 * BLAKE2b-512 into two field elements, map_to_iso_pallas sends each one to an affine point on
 * iso-Pallas, and iso_map carries each point to Pallas, where group_hash adds the two. Both
 * mapping steps read the curve and isogeny constants from one IsoConstants built on first use
 * through iso(). fp_from_hex and from_be_wide turn big-endian bytes into the little-endian order
 * that Fp's constructors take.
 */
#include "orchard/group_hash.hpp"

#include <sodium.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zuv::orchard {

using pasta::Fp;
using pasta::PallasPoint;

namespace {

// Appended to the caller's domain to form the tag. It is 28 bytes long, which is where the
// header's 227-byte domain limit comes from (255 - 28).
constexpr std::string_view kSuffix = "-pallas_XMD:BLAKE2b_SSWU_RO_";

// Hex byte i, counted from the most significant end, lands at le[31 - i]. The nibble lambda
// handles digits and lowercase letters.
Fp fp_from_hex(std::string_view hex_be) {
  std::array<std::uint8_t, 32> le{};
  for (std::size_t i = 0; i < 32; ++i) {
    auto nib = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    le[31 - i] = static_cast<std::uint8_t>(nib(hex_be[2 * i]) << 4 | nib(hex_be[2 * i + 1]));
  }
  return *Fp::from_bytes(le);
}

// Holds the SWU coefficients a and b, the constant z, and the isogeny's 13 coefficients as iso_map
// splits them: c[0..3] x numerator, c[4..5] x denominator, c[6..9] y numerator, c[10..12] y
// denominator.
struct IsoConstants {
  Fp a = fp_from_hex("18354a2eb0ea8c9c49be2d7258370742b74134581a27a59f92bb4b0b657a014b");
  Fp b = Fp::from_u64(1265);
  Fp z = -Fp::from_u64(13);
  std::array<Fp, 13> c = {
      fp_from_hex("0e38e38e38e38e38e38e38e38e38e38e4081775473d8375b775f6034aaaaaaab"),
      fp_from_hex("3509afd51872d88e267c7ffa51cf412a0f93b82ee4b994958cf863b02814fb76"),
      fp_from_hex("17329b9ec525375398c7d7ac3d98fd13380af066cfeb6d690eb64faef37ea4f7"),
      fp_from_hex("1c71c71c71c71c71c71c71c71c71c71c8102eea8e7b06eb6eebec06955555580"),
      fp_from_hex("1d572e7ddc099cff5a607fcce0494a799c434ac1c96b6980c47f2ab668bcd71f"),
      fp_from_hex("325669becaecd5d11d13bf2a7f22b105b4abf9fb9a1fc81c2aa3af1eae5b6604"),
      fp_from_hex("1a12f684bda12f684bda12f684bda12f7642b01ad461bad25ad985b5e38e38e4"),
      fp_from_hex("1a84d7ea8c396c47133e3ffd28e7a09507c9dc17725cca4ac67c31d8140a7dbb"),
      fp_from_hex("3fb98ff0d2ddcadd303216cce1db9ff11765e924f745937802e2be87d225b234"),
      fp_from_hex("025ed097b425ed097b425ed097b425ed0ac03e8e134eb3e493e53ab371c71c4f"),
      fp_from_hex("0c02c5bcca0e6b7f0790bfb3506defb65941a3a4a97aa1b35a28279b1d1b42ae"),
      fp_from_hex("17033d3c60c68173573b3d7f7d681310d976bbfabbc5661d4d90ab820b12320a"),
      fp_from_hex("40000000000000000000000000000000224698fc094cf91b992d30ecfffffde5"),
  };
};

// A function-local static, so the hex is parsed once per process and C++ makes the first
// initialisation thread-safe.
const IsoConstants& iso() {
  static const IsoConstants k;
  return k;
}

using Block = std::array<std::uint8_t, 64>;

Block blake2b_512(std::initializer_list<std::span<const std::uint8_t>> pieces) {
  crypto_generichash_blake2b_state st;
  crypto_generichash_blake2b_init(&st, nullptr, 0, 64);
  for (const auto& p : pieces) crypto_generichash_blake2b_update(&st, p.data(), p.size());
  Block out{};
  crypto_generichash_blake2b_final(&st, out.data(), out.size());
  return out;
}

// A 64-byte big-endian integer reduced modulo p.
Fp from_be_wide(const Block& be) {
  // from_wide takes little-endian input, so the bytes are reversed to keep the same integer.
  std::array<std::uint8_t, 64> le;
  for (std::size_t i = 0; i < 64; ++i) le[i] = be[63 - i];
  return Fp::from_wide(le);
}

}  // namespace

// Produces 128 bytes as two 64-byte blocks. b0 hashes a 128-byte zero pad, the message, the length
// and counter, and the tag followed by its length byte. b1 hashes b0 with counter 1, and b2 hashes
// b0 XOR b1 with counter 2. Each block is read as a 512-bit big-endian integer and reduced mod p.
std::array<Fp, 2> hash_to_field(std::span<const std::uint8_t> msg, std::span<const std::uint8_t> dst) {
  // The tag's length must fit the single byte appended next, so a longer tag aborts rather than
  // wrapping.
  if (dst.size() > 255) std::abort();
  std::vector<std::uint8_t> dst_prime(dst.begin(), dst.end());
  dst_prime.push_back(static_cast<std::uint8_t>(dst.size()));
  static const std::array<std::uint8_t, 128> z_pad{};
  // Output length 128 as two bytes, then the counter byte 0.
  static const std::array<std::uint8_t, 3> len_and_zero = {0, 128, 0};
  const Block b0 = blake2b_512({z_pad, msg, len_and_zero, dst_prime});
  const std::array<std::uint8_t, 1> one = {1}, two = {2};
  const Block b1 = blake2b_512({b0, one, dst_prime});
  Block x{};
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = b0[i] ^ b1[i];
  const Block b2 = blake2b_512({x, two, dst_prime});
  return {from_be_wide(b1), from_be_wide(b2)};
}

// Computes the SWU candidate x1 = x1_num / x_div, where ta = Z^2u^4 + Zu^2. When ta is 0 (for
// example u = 0), Z replaces -ta so the denominator stays nonzero. u_num is g(x1) scaled by
// x_div^3, with g(x) = x^3 + ax + b, so a single inversion serves both x and g(x1).
std::pair<Fp, Fp> map_to_iso_pallas(const Fp& u) {
  const IsoConstants& k = iso();
  const Fp zuu = k.z * u.square();
  const Fp ta = zuu.square() + zuu;
  const Fp x1_num = k.b * (ta + Fp::one());
  const Fp x_div = k.a * (ta.is_zero() ? k.z : -ta);
  const Fp x_div2 = x_div.square();
  const Fp x_div3 = x_div2 * x_div;
  const Fp u_num = (x1_num.square() + k.a * x_div2) * x1_num + k.b * x_div3;
  const Fp x_div_inv = x_div.inverse();
  const Fp gx1 = u_num * x_div_inv.square() * x_div_inv;  // g(x1_num / x_div)
  Fp x, y;
  if (auto y1 = gx1.sqrt_vartime()) {
    x = x1_num * x_div_inv;
    y = *y1;
  } else {
    // g(Zuu * x1) = Zuu^3 * g(x1), a square whenever g(x1) is not.
    x = zuu * x1_num * x_div_inv;
    y = *(zuu.square() * zuu * gx1).sqrt_vartime();
  }
  // Sets the sign of y to match the parity of u, so each u yields a single point.
  if (u.is_odd() != y.is_odd()) y = -y;
  return {x, y};
}

// Evaluates the cubic rational maps with one inversion per denominator.
PallasPoint iso_map(const Fp& x, const Fp& y) {
  const auto& c = iso().c;
  const Fp x2 = x.square(), x3 = x2 * x;
  const Fp x_num = c[0] * x3 + c[1] * x2 + c[2] * x + c[3];
  const Fp x_den = x2 + c[4] * x + c[5];
  const Fp y_num = (c[6] * x3 + c[7] * x2 + c[8] * x + c[9]) * y;
  const Fp y_den = x3 + c[10] * x2 + c[11] * x + c[12];
  // iso-Pallas has prime order, so no point but the identity maps to a pole.
  return PallasPoint::from_affine_unchecked(x_num * x_den.inverse(), y_num * y_den.inverse());
}

// For example, the domain "z.cash:Orchard" (14 bytes) gives a 42-byte tag.
PallasPoint group_hash(std::span<const std::uint8_t> domain, std::span<const std::uint8_t> msg) {
  if (domain.size() + kSuffix.size() > 255) std::abort();
  std::vector<std::uint8_t> dst(domain.begin(), domain.end());
  dst.insert(dst.end(), kSuffix.begin(), kSuffix.end());
  const auto u = hash_to_field(msg, dst);
  // The isogeny is a group homomorphism: map each image, then add on Pallas.
  const auto [x0, y0] = map_to_iso_pallas(u[0]);
  const auto [x1, y1] = map_to_iso_pallas(u[1]);
  return iso_map(x0, y0) + iso_map(x1, y1);
}

PallasPoint group_hash(std::string_view domain, std::string_view msg) {
  return group_hash(std::span(reinterpret_cast<const std::uint8_t*>(domain.data()), domain.size()),
                    std::span(reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size()));
}

}  // namespace zuv::orchard
