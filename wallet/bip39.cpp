#include "wallet/bip39.hpp"

#include <openssl/evp.h>
#include <sodium.h>
#include <utf8proc.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace zuv::wallet {
namespace {

constexpr std::array<std::string_view, 2048> kEnglish = {
#include "wallet/bip39_english.inc"
};

// Code points of a secret text; wiped on every exit.
struct CodePoints {
  std::vector<utf8proc_int32_t> v;
  ~CodePoints() {
    if (v.capacity() > 0) sodium_memzero(v.data(), v.capacity() * sizeof(utf8proc_int32_t));
  }
};

// Length in bytes of the character at the start of `rest` (1 for a byte
// that starts no valid character), and whether it has the Unicode White_Space
// property: the controls U+0009..U+000D and U+0085, and every space, line and
// paragraph separator (U+0020, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). NFKD turns several of them into U+0020,
// but U+0085, U+1680, U+2028 and U+2029 survive it.
std::pair<std::size_t, bool> next_char(std::string_view rest) {
  utf8proc_int32_t cp = 0;
  const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(rest.data()),
                                              static_cast<utf8proc_ssize_t>(rest.size()), &cp);
  if (n <= 0) return {1, false};
  const bool control_space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x85;
  const utf8proc_category_t cat = utf8proc_category(cp);
  const bool separator = cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
  return {static_cast<std::size_t>(n), control_space || separator};
}

// Bit `i` (most significant first) of a byte string.
int bit_at(std::span<const std::uint8_t> bytes, std::size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; }

}  // namespace

std::span<const std::string_view, 2048> bip39_english_words() { return kEnglish; }

Result<SecretBytes> nfkd(std::string_view text) {
  const auto* in = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto len = static_cast<utf8proc_ssize_t>(text.size());
  const int options = UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT | UTF8PROC_STABLE;
  // Decomposing into our own buffer (rather than utf8proc_map) keeps every
  // intermediate copy of the text in memory we wipe.
  const utf8proc_ssize_t need = utf8proc_decompose(in, len, nullptr, 0, static_cast<utf8proc_option_t>(options));
  if (need < 0) return fail(utf8proc_errmsg(need));
  CodePoints cps;
  cps.v.resize(static_cast<std::size_t>(need));
  const utf8proc_ssize_t got =
      utf8proc_decompose(in, len, cps.v.data(), need, static_cast<utf8proc_option_t>(options));
  if (got < 0) return fail(utf8proc_errmsg(got));
  SecretBytes out;
  out.reserve(static_cast<std::size_t>(got) * 4);
  for (utf8proc_ssize_t i = 0; i < got; ++i) {
    utf8proc_uint8_t enc[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(cps.v[static_cast<std::size_t>(i)], enc);
    out.append(std::span<const std::uint8_t>(enc, static_cast<std::size_t>(n)));
    sodium_memzero(enc, sizeof enc);
  }
  return out;
}

SecretBytes mnemonic_from_entropy(std::span<const std::uint8_t> entropy) {
  // Entropy followed by the first ENT/32 bits of its SHA-256.
  SecretBytes bits_src(entropy);
  SecretArray<32> digest;
  crypto_hash_sha256(digest.data(), entropy.data(), entropy.size());
  bits_src.push_back(digest[0]);
  const std::size_t words = (entropy.size() * 8 + entropy.size() / 4) / 11;
  SecretBytes out;
  out.reserve(words * 9);
  for (std::size_t w = 0; w < words; ++w) {
    unsigned index = 0;
    for (std::size_t b = 0; b < 11; ++b) index = index << 1 | static_cast<unsigned>(bit_at(bits_src.span(), w * 11 + b));
    if (w > 0) out.push_back(' ');
    const std::string_view word = kEnglish[index];
    out.append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(word.data()), word.size()));
  }
  return out;
}

Result<SecretBytes> parse_mnemonic(std::string_view text) {
  // Word boundaries only; the words themselves are looked up below.
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto [len, space] = next_char(text.substr(i));
    if (space) {
      if (i > start) words.push_back(text.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  if (text.size() > start) words.push_back(text.substr(start));
  const std::size_t count = words.size();
  if (count < 12 || count > 24 || count % 3 != 0) {
    return fail("mnemonic has an invalid word count: " + std::to_string(count) +
                ". Word count must be 12, 15, 18, 21, or 24");
  }
  // Indices as 11-bit groups packed into bytes: entropy then checksum.
  SecretBytes packed;
  packed.resize((count * 11 + 7) / 8);
  for (std::size_t w = 0; w < count; ++w) {
    const auto it = std::lower_bound(kEnglish.begin(), kEnglish.end(), words[w]);
    if (it == kEnglish.end() || *it != words[w]) {
      return fail("mnemonic contains an unknown word (word " + std::to_string(w + 1) + ")");
    }
    const auto index = static_cast<unsigned>(it - kEnglish.begin());
    for (std::size_t b = 0; b < 11; ++b) {
      if ((index >> (10 - b)) & 1) {
        const std::size_t at = w * 11 + b;
        packed.data()[at / 8] |= static_cast<std::uint8_t>(0x80 >> (at % 8));
      }
    }
  }
  const std::size_t entropy_bytes = count * 11 * 32 / 33 / 8;
  const std::size_t checksum_bits = count / 3;
  SecretArray<32> digest;
  crypto_hash_sha256(digest.data(), packed.data(), entropy_bytes);
  for (std::size_t b = 0; b < checksum_bits; ++b) {
    if (bit_at(packed.span(), entropy_bytes * 8 + b) != bit_at(digest.span(), b)) {
      return fail("the mnemonic has an invalid checksum");
    }
  }
  SecretBytes joined;
  joined.reserve(text.size());
  for (std::size_t w = 0; w < count; ++w) {
    if (w > 0) joined.push_back(' ');
    joined.append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(words[w].data()), words[w].size()));
  }
  return joined;
}

SecretArray<64> mnemonic_to_seed(std::string_view mnemonic, std::string_view nfkd_passphrase) {
  SecretBytes salt(std::string_view("mnemonic"));
  salt.append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(nfkd_passphrase.data()),
                                            nfkd_passphrase.size()));
  SecretArray<64> seed;
  // Cannot fail for these lengths and a built-in digest.
  PKCS5_PBKDF2_HMAC(mnemonic.data(), static_cast<int>(mnemonic.size()), salt.data(), static_cast<int>(salt.size()),
                    2048, EVP_sha512(), 64, seed.data());
  return seed;
}

}  // namespace zuv::wallet
