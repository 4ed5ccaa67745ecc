/*
 * Implements format-preserving encryption with AES-256 over numeral strings and uses it to turn an
 * 88-bit diversifier index into an 11-byte diversifier. Encryption splits the digits into halves A
 * and B. Each of 10 rounds runs a CBC-MAC over a fixed header block P and a per-round block string
 * Q that encodes the tweak, the round number and NUM(B). The MAC output is added to NUM(A) modulo
 * radix^m, and then the halves trade places. All arithmetic stays in 128-bit integers, so numbers
 * of 2^64 or more are refused up front.
 */
#include "orchard/ff1.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <cstring>
#include <memory>

namespace zuv::orchard {
namespace {

__extension__ typedef unsigned __int128 u128;  // internal only; never in a header

// One AES-256 key schedule, encrypting single blocks.
class Aes256 {
 public:
  // ECB with padding off, so each call maps exactly one 16-byte block. A failed context or key
  // setup leaves ok_ false.
  explicit Aes256(std::span<const std::uint8_t, 32> key) : ctx_(EVP_CIPHER_CTX_new()) {
    if (!ctx_ || EVP_EncryptInit_ex(ctx_.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr) != 1) ok_ = false;
    if (ok_) EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);
  }
  bool ok() const { return ok_; }
  bool encrypt_block(const std::uint8_t in[16], std::uint8_t out[16]) {
    int len = 0;
    return EVP_EncryptUpdate(ctx_.get(), out, &len, in, 16) == 1 && len == 16;
  }

 private:
  struct Free {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  };
  std::unique_ptr<EVP_CIPHER_CTX, Free> ctx_;
  bool ok_ = true;
};

// Horner evaluation, most significant digit first. Callers keep radix^m below 2^64, so v cannot
// overflow.
u128 num_radix(std::span<const std::uint16_t> x, std::uint32_t radix) {
  u128 v = 0;
  for (auto d : x) v = v * radix + d;
  return v;
}

// The m-digit representation of c in base radix, most significant first.
void str_radix(u128 c, std::uint32_t radix, std::span<std::uint16_t> out) {
  for (std::size_t i = out.size(); i-- > 0;) {
    out[i] = static_cast<std::uint16_t>(c % radix);
    c /= radix;
  }
}

// radix^m, or 0 when it would reach 2^64.
std::uint64_t power_below_2_64(std::uint32_t radix, std::size_t m) {
  u128 p = 1;
  for (std::size_t i = 0; i < m; ++i) {
    p *= radix;
    if (p >> 64) return 0;
  }
  return static_cast<std::uint64_t>(p);
}

// Bit length of radix^v - 1 rounded up to bytes: ceil(ceil(v * log2(radix)) / 8).
std::size_t num_bytes_for(std::uint32_t radix, std::size_t v) {
  // For radix 2 and v = 44, top is 2^44 - 1, which has 44 bits, giving 6 bytes. Callers check that
  // radix^v is non-zero first, so top cannot wrap.
  const u128 top = static_cast<u128>(power_below_2_64(radix, v)) - 1;
  std::size_t bits = 0;
  for (u128 t = top; t; t >>= 1) ++bits;
  return (bits + 7) / 8;
}

}  // namespace

Result<std::vector<std::uint16_t>> ff1_aes256_encrypt(std::span<const std::uint8_t, 32> key, std::uint32_t radix,
                                                      std::span<const std::uint8_t> tweak,
                                                      std::span<const std::uint16_t> digits) {
  const std::size_t n = digits.size();
  if (radix < 2 || radix > 65536) return fail("FF1: radix out of range");
  if (n < 2 || n > 0xffffffffu) return fail("FF1: numeral string length out of range");
  for (auto d : digits)
    if (d >= radix) return fail("FF1: digit not below the radix");
  // u = floor(n / 2). For n = 88, u = v = 44, b = 6 and d = 4 * 2 + 4 = 12.
  const std::size_t u = n / 2, v = n - u;
  const std::uint64_t mod_u = power_below_2_64(radix, u), mod_v = power_below_2_64(radix, v);
  if (mod_u == 0 || mod_v == 0) return fail("FF1: numeral string too long for this implementation");
  const std::size_t b = num_bytes_for(radix, v);
  const std::size_t d = 4 * ((b + 3) / 4) + 4;
  // Capping d at 16 keeps S within one AES output block and y within 128 bits.
  if (d > 16) return fail("FF1: numeral string too long for this implementation");
  const std::size_t t = tweak.size();

  Aes256 aes(key);
  if (!aes.ok()) return fail("FF1: AES key set-up failed");

  std::vector<std::uint16_t> a(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(u));
  std::vector<std::uint16_t> bb(digits.begin() + static_cast<std::ptrdiff_t>(u), digits.end());

  // The header block holds radix in 3 bytes, u mod 256, and n and t as 4-byte big-endian values.
  std::uint8_t p[16] = {1, 2, 1,
                        static_cast<std::uint8_t>(radix >> 16), static_cast<std::uint8_t>(radix >> 8),
                        static_cast<std::uint8_t>(radix), 10, static_cast<std::uint8_t>(u & 0xff),
                        static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n),
                        static_cast<std::uint8_t>(t >> 24), static_cast<std::uint8_t>(t >> 16),
                        static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t)};
  // CBC-MAC state after P is the same in every round.
  std::uint8_t mac_p[16];
  if (!aes.encrypt_block(p, mac_p)) return fail("FF1: AES failed");

  // Q = T || 0^((-t-b-1) mod 16) || [i] || [NUM(B)]^b, a whole number of blocks.
  const std::size_t pad = (16 - (t + b + 1) % 16) % 16;
  std::vector<std::uint8_t> q(t + pad + 1 + b);
  std::copy(tweak.begin(), tweak.end(), q.begin());

  for (std::size_t i = 0; i < 10; ++i) {
    // Even rounds produce a part of u digits and odd rounds a part of v digits; this matches A's
    // length, since A and B trade places each round.
    const std::size_t m = (i % 2 == 0) ? u : v;
    q[t + pad] = static_cast<std::uint8_t>(i);
    u128 nb = num_radix(bb, radix);
    for (std::size_t k = 0; k < b; ++k) {
      // NUM(B) is written big-endian into the last b bytes of Q.
      q[q.size() - 1 - k] = static_cast<std::uint8_t>(nb);
      nb >>= 8;
    }
    std::uint8_t r[16];
    std::memcpy(r, mac_p, 16);
    // The chain starts from P's MAC state and absorbs Q one block at a time; R is the final block.
    for (std::size_t off = 0; off < q.size(); off += 16) {
      for (int k = 0; k < 16; ++k) r[k] ^= q[off + k];
      if (!aes.encrypt_block(r, r)) return fail("FF1: AES failed");
    }
    // S = first d bytes of R (d <= 16 here), y = NUM(S).
    u128 y = 0;
    for (std::size_t k = 0; k < d; ++k) y = (y << 8) | r[k];
    const std::uint64_t mod = (m == u) ? mod_u : mod_v;
    // Reducing y first keeps the sum below 2^65. For radix 2 and m = 44, c is (NUM(A) + y mod
    // 2^44) mod 2^44.
    const u128 c = (num_radix(a, radix) + y % mod) % mod;
    std::vector<std::uint16_t> cc(m);
    str_radix(c, radix, cc);
    a = std::move(bb);
    bb = std::move(cc);
    sodium_memzero(r, sizeof r);
  }
  // The output is A || B after the last round, n digits in all.
  a.insert(a.end(), bb.begin(), bb.end());
  return a;
}

std::array<std::uint8_t, 11> ff1_diversifier(std::span<const std::uint8_t, 32> dk,
                                             std::span<const std::uint8_t, 11> index) {
  std::array<std::uint16_t, 88> bits{};
  for (std::size_t i = 0; i < 88; ++i) bits[i] = (index[i / 8] >> (i % 8)) & 1;
  // Radix 2 over 88 digits is always within range, so this cannot fail.
  const auto out = ff1_aes256_encrypt(dk, 2, {}, bits).value();
  std::array<std::uint8_t, 11> d{};
  for (std::size_t i = 0; i < 88; ++i) d[i / 8] |= static_cast<std::uint8_t>(out[i] << (i % 8));
  return d;
}

}  // namespace zuv::orchard
