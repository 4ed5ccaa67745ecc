#pragma once
// Recovery words: the BIP-39 English list, mnemonics from entropy, strict
// parsing with the standard's checksum, and the 64-byte seed. Every buffer
// that holds words, entropy or seed bytes is a wiping secret type.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "common/secret.hpp"

namespace zuv::wallet {

// The 2,048 words in list order (sorted, so a word's index is its value).
std::span<const std::string_view, 2048> bip39_english_words();

// Unicode NFKD of UTF-8 text; the output buffer is a secret because the text
// usually is one. Invalid UTF-8 is refused with the decoder's message.
Result<SecretBytes> nfkd(std::string_view text);

// The words of `entropy` (16 to 32 bytes, a multiple of 4), joined by single spaces.
SecretBytes mnemonic_from_entropy(std::span<const std::uint8_t> entropy);

// Parses NFKD text as an English mnemonic: words split on white space, a
// count of 12/15/18/21/24, every word in the list, a valid checksum. Gives
// the words re-joined with single spaces, the form the seed is taken over.
Result<SecretBytes> parse_mnemonic(std::string_view nfkd_text);

// PBKDF2-HMAC-SHA512 over the (normalised, single-spaced) mnemonic with the
// salt "mnemonic" + passphrase, 2,048 rounds.
SecretArray<64> mnemonic_to_seed(std::string_view mnemonic, std::string_view nfkd_passphrase = {});

}  // namespace zuv::wallet
