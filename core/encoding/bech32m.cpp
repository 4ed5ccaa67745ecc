/*
 * Encodes and decodes Bech32m text. polymod, run over hrp_expand's values and then the 5-bit data,
 * is the checksum. Encoding picks the six checksum values that make the total equal
 * kBech32mConstant. Decoding checks characters, case and length, then checks that same total and
 * strips the checksum. The 5-bit helpers regroup bytes for callers.
 */
#include "core/encoding/bech32m.hpp"

#include <array>

#include "common/text.hpp"

namespace zuv {
namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::uint32_t kBech32mConstant = 0x2bc830a3;
constexpr std::size_t kMaxTextLength = 1023;
constexpr std::size_t kMaxHrpLength = 83;
constexpr std::size_t kChecksumLength = 6;

// Each value shifts into a 30-bit remainder; for each of the 5 bits pushed out at the top, the
// matching generator is XORed in.
std::uint32_t polymod(std::span<const std::uint8_t> values) {
  static constexpr std::array<std::uint32_t, 5> gen = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::uint32_t chk = 1;
  for (const std::uint8_t v : values) {
    const std::uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (std::size_t i = 0; i < gen.size(); ++i) {
      if ((top >> i) & 1) chk ^= gen[i];
    }
  }
  return chk;
}

// The checksum covers the human-readable part case-folded to lowercase.
std::vector<std::uint8_t> hrp_expand(std::string_view hrp) {
  std::vector<std::uint8_t> out;
  out.reserve(hrp.size() * 2 + 1);
  // The high 3 bits of each character come first, then a zero, then the low 5 bits, so every bit
  // of the part enters the checksum.
  for (const char c : hrp) {
    const auto lc = static_cast<std::uint8_t>(ascii_lower(c));
    out.push_back(lc >> 5);
  }
  out.push_back(0);
  for (const char c : hrp) {
    const auto lc = static_cast<std::uint8_t>(ascii_lower(c));
    out.push_back(lc & 31);
  }
  return out;
}

int charset_value(char c) {
  // Uppercase data characters get the same values as lowercase; the decoder refuses mixed case.
  const auto pos = kCharset.find(ascii_lower(c));
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

std::unexpected<Error> refuse(const char* message, std::string detail) {
  Error e(message);
  e.causes.push_back(std::move(detail));
  return std::unexpected<Error>(std::move(e));
}

}  // namespace

// Example: the byte 0xff gives 31 (its top five bits), then its last three bits 111 padded to
// 11100, which is 28.
std::vector<std::uint8_t> bytes_to_5bit(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const std::uint8_t b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 31));
    }
    acc &= (1u << bits) - 1;
  }
  if (bits > 0) out.push_back(static_cast<std::uint8_t>((acc << (5 - bits)) & 31));
  return out;
}

std::vector<std::uint8_t> bytes_from_5bit(std::span<const std::uint8_t> groups) {
  std::vector<std::uint8_t> out;
  out.reserve(groups.size() * 5 / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const std::uint8_t g : groups) {
    acc = (acc << 5) | (g & 31u);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
    // Reversing the example above, [31, 28] yields 0xff and leaves two zero bits, which are
    // discarded.
    acc &= (1u << bits) - 1;
  }
  return out;
}

std::string bech32m_encode(std::string_view hrp, std::span<const std::uint8_t> groups) {
  std::vector<std::uint8_t> values = hrp_expand(hrp);
  values.insert(values.end(), groups.begin(), groups.end());
  // Six zero slots reserve the checksum's place; the remainder XOR the constant then gives the
  // checksum values themselves.
  values.insert(values.end(), kChecksumLength, 0);
  const std::uint32_t mod = polymod(values) ^ kBech32mConstant;
  std::string out(hrp);
  out.push_back('1');
  for (const std::uint8_t g : groups) out.push_back(kCharset[g & 31]);
  // The 30-bit checksum becomes six characters, most significant 5 bits first (shifts 25, 20, ...,
  // 0).
  for (std::size_t i = 0; i < kChecksumLength; ++i) out.push_back(kCharset[(mod >> (5 * (5 - i))) & 31]);
  return out;
}

Result<Bech32mDecoded> bech32m_decode(std::string_view text) {
  // The last '1' is the separator: the human-readable part may contain '1', but the data alphabet
  // has none.
  const auto sep = text.rfind('1');
  if (sep == std::string_view::npos) return refuse("parse failed", "missing separator '1'");
  const std::string_view hrp = text.substr(0, sep);
  const std::string_view data = text.substr(sep + 1);
  if (hrp.empty()) return refuse("parse failed", "empty human-readable part");
  if (hrp.size() > kMaxHrpLength) return refuse("parse failed", "human-readable part too long");
  bool has_upper = false, has_lower = false;
  for (const char c : hrp) {
    const auto u = static_cast<unsigned char>(c);
    // The human-readable part may hold only printable ASCII other than space.
    if (u < 33 || u > 126) return refuse("parse failed", "invalid character in human-readable part");
    has_upper |= (c >= 'A' && c <= 'Z');
    has_lower |= (c >= 'a' && c <= 'z');
  }
  std::vector<std::uint8_t> values;
  values.reserve(data.size());
  for (const char c : data) {
    const int v = charset_value(c);
    if (static_cast<unsigned char>(c) > 127 || v < 0) return refuse("parse failed", "invalid data character");
    has_upper |= (c >= 'A' && c <= 'Z');
    has_lower |= (c >= 'a' && c <= 'z');
    values.push_back(static_cast<std::uint8_t>(v));
  }
  if (has_upper && has_lower) return refuse("parse failed", "mixed case");
  // Character and case errors come before the length limit, so an overlong text with a bad
  // character fails as a parse error.
  if (text.size() > kMaxTextLength) return refuse("invalid checksum", "text too long");
  if (values.size() < kChecksumLength) return refuse("invalid checksum", "data too short for a checksum");
  std::vector<std::uint8_t> all = hrp_expand(hrp);
  all.insert(all.end(), values.begin(), values.end());
  if (polymod(all) != kBech32mConstant) return refuse("invalid checksum", "checksum mismatch");
  values.resize(values.size() - kChecksumLength);
  return Bech32mDecoded{std::string(hrp), std::move(values)};
}

}  // namespace zuv
