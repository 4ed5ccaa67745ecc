#include "wallet/bip39.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "common/hex.hpp"
#include "core/encoding/shielded_address.hpp"
#include "wallet/wallet_keys.hpp"

namespace zuv::wallet {
namespace {

std::string repeat_words(const std::string& word, int n, const std::string& last) {
  std::string s;
  for (int i = 0; i < n; ++i) s += word + " ";
  return s + last;
}

TEST(Bip39, WordListIsTheStandardEnglishList) {
  const auto words = bip39_english_words();
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(words[i - 1], words[i]) << "not strictly sorted at " << i;
    }
    joined += std::string(words[i]) + "\n";
  }
  // Published SHA-256 of the standard english.txt (one word per line).
  std::uint8_t digest[32];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(joined.data()), joined.size());
  EXPECT_EQ(to_hex(digest), "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
}

// Public BIP-39 vectors (English, passphrase "TREZOR" unless empty).
TEST(Bip39, PublicVectorsGiveTheirWordsAndSeeds) {
  struct Case {
    std::string entropy, mnemonic, passphrase, seed;
  };
  const Case cases[] = {
      {std::string(32, '0'), repeat_words("abandon", 11, "about"), "TREZOR",
       "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7a3c4ab7c8"
       "1b2f001698e7463b04"},
      {std::string(32, '0'), repeat_words("abandon", 11, "about"), "",
       "5eb00bbddcf069084889a8ab9155568165f5c453ccb85e70811aaed6f6da5fc19a5ac40b389cd370d086206dec8aa6c43daea6690f20ad3d"
       "8d48b2d2ce9e38e4"},
      {std::string(64, '0'), repeat_words("abandon", 23, "art"), "TREZOR",
       "bda85446c68413707090a52022edd26a1c9462295029f2e60cd7c4f2bbd3097170af7a4d73245cafa9c3cca8d561a7c3de6f5d4a10be8ed2"
       "a5e608d68f92fcc8"},
      {std::string(32, 'f'), repeat_words("zoo", 11, "wrong"), "TREZOR",
       "ac27495480225222079d7be181583751e86f571027b0497b5b5d11218e0a8a13332572917f0f8e5a589620c6f15b11c61dee327651a14c34"
       "e18231052e48c069"},
      {"6610b25967cdcca9d59875f5cb50b0ea75433311869e930b",
       "gravity machine north sort system female filter attitude volume fold club stay feature office ecology stable "
       "narrow fog",
       "TREZOR",
       "628c3827a8823298ee685db84f55caa34b5cc195a778e52d45f59bcf75aba68e4d7590e101dc414bc1bbd5737666fbbef35d1f1903953b66"
       "624f910feef245ac"},
      {"68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
       "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis maple "
       "dilemma loan word shrug inflict delay length",
       "TREZOR",
       "64c87cde7e12ecf6704ab95bb1408bef047c22db4cc7491c4271d170a1b213d20b385bc1588d9c7b38f1b39d415665b8a9030c9ec653d75e"
       "65f847d8fc1fc440"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mnemonic);
    const auto entropy = from_hex_any_case(c.entropy);
    ASSERT_TRUE(entropy);
    EXPECT_EQ(mnemonic_from_entropy(*entropy).view(), c.mnemonic);
    const auto parsed = parse_mnemonic(c.mnemonic);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->view(), c.mnemonic);
    EXPECT_EQ(to_hex(mnemonic_to_seed(parsed->view(), c.passphrase).span()), c.seed);
  }
}

TEST(Bip39, RefusalsNameTheCountThePositionOrTheChecksum) {
  const std::string about = repeat_words("abandon", 11, "about");
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {"", "mnemonic has an invalid word count: 0. Word count must be 12, 15, 18, 21, or 24"},
      {repeat_words("abandon", 10, "about"), "mnemonic has an invalid word count: 11. Word count must be 12, 15, 18, 21, or 24"},
      {repeat_words("abandon", 12, "about"), "mnemonic has an invalid word count: 13. Word count must be 12, 15, 18, 21, or 24"},
      {repeat_words("abandon", 24, "art"), "mnemonic has an invalid word count: 25. Word count must be 12, 15, 18, 21, or 24"},
      // Positions count from 1; the first unknown word is named.
      {"Abandon" + about.substr(7), "mnemonic contains an unknown word (word 1)"},
      {"abandon abandon abandonn abandon abandon abandon abandon abandon abandon abandon abandon xyz",
       "mnemonic contains an unknown word (word 3)"},
      {repeat_words("abandon", 11, "aboutt"), "mnemonic contains an unknown word (word 12)"},
      {repeat_words("abandon", 11, "abandon"), "the mnemonic has an invalid checksum"},
      {repeat_words("abandon", 23, "about"), "the mnemonic has an invalid checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse_mnemonic(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(Bip39, WordsSplitOnAnyWhiteSpaceAndRejoinWithSingleSpaces) {
  const std::string single = repeat_words("abandon", 11, "about");
  std::string messy = "\n\t abandon";
  for (int i = 0; i < 10; ++i) messy += (i % 2 ? "  \r\n" : "\t") + std::string("abandon");
  messy += "\fabout \n";
  const auto parsed = parse_mnemonic(messy);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->view(), single);
}

// Every White_Space character separates words, also those that NFKD leaves
// as they are; characters outside the property do not.
TEST(Bip39, WordsSplitOnEveryUnicodeWhiteSpace) {
  const auto plain = wallet_from_words(repeat_words("abandon", 11, "about"));
  ASSERT_TRUE(plain);
  struct Case {
    const char* name;
    std::string separator;
    bool splits;
  } cases[] = {
      {"U+2028 line separator", "\xE2\x80\xA8", true},
      {"U+2029 paragraph separator", "\xE2\x80\xA9", true},
      {"U+0085 next line", "\xC2\x85", true},
      {"U+1680 ogham space mark", "\xE1\x9A\x80", true},
      {"U+00A0 no-break space", "\xC2\xA0", true},
      {"U+2003 em space", "\xE2\x80\x83", true},
      {"U+200B zero width space (no White_Space)", "\xE2\x80\x8B", false},
      {"U+180E Mongolian vowel separator (no longer White_Space)", "\xE1\xA0\x8E", false},
  };
  for (const auto& c : cases) {
    std::string words;
    for (int i = 0; i < 11; ++i) words += "abandon" + c.separator;
    words += "about";
    const auto keys = wallet_from_words(words);
    if (!c.splits) {
      EXPECT_FALSE(keys) << c.name;
      continue;
    }
    ASSERT_TRUE(keys) << c.name << ": " << keys.error().message;
    EXPECT_EQ(keys->secret, plain->secret) << c.name;
    EXPECT_EQ(keys->public_key, plain->public_key) << c.name;
  }
}

TEST(Bip39, NfkdDecomposesAndMapsCompatibilityForms) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"abandon", "abandon"},
      {"\xc3\xa9", "e\xcc\x81"},                                 // é composed -> e + combining acute
      {"e\xcc\x81", "e\xcc\x81"},                                // already decomposed: unchanged
      {"\xef\xbd\x81\xef\xbd\x82\xe3\x80\x80x", "ab x"},         // full-width letters, ideographic space
  };
  for (const auto& c : cases) {
    const auto r = nfkd(c.in);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->view(), c.out);
  }
  EXPECT_FALSE(nfkd("ab\xff"));
}

TEST(WalletKeys, SecretIsTheTaggedHashOfTheSeed) {
  const auto keys = wallet_from_words(repeat_words("abandon", 11, "about"));
  ASSERT_TRUE(keys) << keys.error().message;
  // The public empty-passphrase seed of these words, hashed under the wallet tag.
  const auto seed = from_hex_any_case(
      "5eb00bbddcf069084889a8ab9155568165f5c453ccb85e70811aaed6f6da5fc19a5ac40b389cd370d086206dec8aa6c43daea6690f20ad3d8d"
      "48b2d2ce9e38e4");
  std::string preimage = "ZUV/DEVNET/WALLET/1";
  preimage.append(seed->begin(), seed->end());
  std::uint8_t secret[32];
  crypto_hash_sha256(secret, reinterpret_cast<const unsigned char*>(preimage.data()), preimage.size());
  EXPECT_EQ(to_hex(keys->secret.span()), to_hex(secret));

  // The public key signs: a signature by the derived key verifies under it.
  const SecretArray<64> sk = keys->signing_key();
  std::uint8_t sig[64];
  const unsigned char msg[] = "m";
  crypto_sign_detached(sig, nullptr, msg, 1, sk.data());
  EXPECT_EQ(crypto_sign_verify_detached(sig, msg, 1, keys->public_key.data()), 0);
}

TEST(WalletKeys, AddressV1IsPrefixKeyAndNetworkChecksum) {
  const auto keys = wallet_from_words(repeat_words("zoo", 11, "wrong"));
  ASSERT_TRUE(keys);
  const std::string addr = address_v1(*keys);
  ASSERT_EQ(addr.size(), 79u);
  EXPECT_EQ(addr.substr(0, 7), "zuvdev1");
  EXPECT_EQ(addr.substr(7, 64), to_hex(keys->public_key));
  const std::string pre = "zuv-devnet-1:" + addr.substr(7, 64);
  std::uint8_t digest[32];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(pre.data()), pre.size());
  EXPECT_EQ(addr.substr(71), to_hex(std::span<const std::uint8_t>(digest, 4)));
}

TEST(WalletKeys, OtherSpacingAndCompatibilityFormsGiveTheSameKeys) {
  const auto plain = wallet_from_words(repeat_words("abandon", 11, "about"));
  // Full-width "abandon" first, an ideographic space, tabs and line feeds between.
  std::string odd = "\xef\xbd\x81\xef\xbd\x82\xef\xbd\x81\xef\xbd\x8e\xef\xbd\x84\xef\xbd\x8f\xef\xbd\x8e\xe3\x80\x80";
  for (int i = 0; i < 10; ++i) odd += "abandon\t\n";
  odd += "about";
  const auto other = wallet_from_words(odd);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(plain->secret, other->secret);
  EXPECT_EQ(plain->public_key, other->public_key);
  // And so the same shielded spending keys.
  EXPECT_EQ(derive_spending_key(plain->secret.span(), 0)->bytes(), derive_spending_key(other->secret.span(), 0)->bytes());
  EXPECT_NE(wallet_from_words(repeat_words("zoo", 11, "wrong"))->public_key, plain->public_key);
  EXPECT_EQ(wallet_from_words("abandon").error().message,
            "mnemonic has an invalid word count: 1. Word count must be 12, 15, 18, 21, or 24");
}

}  // namespace
}  // namespace zuv::wallet
