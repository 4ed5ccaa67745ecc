#include <gtest/gtest.h>

#include "orchard/note_encryption.hpp"
#include "orchard/tests/hex_array.hpp"

namespace zuv::orchard {
namespace {

// The symmetric layer alone: keys from the given secrets, both ciphertexts
// from the given plaintexts, and back.
TEST(NoteEncryptionSymmetric, KeysAndCiphertextsMatchKnownValues) {
  for (const auto& c : testing::load_vectors("orchard_note_encryption.json")) {
    const auto shared = testing::hex_array<32>(c.at("shared_secret"));
    const auto epk = testing::hex_array<32>(c.at("ephemeral_key"));
    const SecretArray<32> k_enc = kdf_orchard(shared, epk);
    EXPECT_EQ(testing::hex_of(k_enc.span()), c.at("k_enc").get<std::string>());

    const SecretArray<32> ock = prf_ock(testing::hex_array<32>(c.at("ovk")), testing::hex_array<32>(c.at("cv_net")),
                                        testing::hex_array<32>(c.at("cmx")), epk);
    EXPECT_EQ(testing::hex_of(ock.span()), c.at("ock").get<std::string>());

    const auto p_enc = testing::hex_array<kNotePlaintextSize>(c.at("p_enc"));
    std::array<std::uint8_t, kEncCiphertextSize> c_enc{};
    sym_encrypt(k_enc.span(), p_enc, c_enc);
    EXPECT_EQ(testing::hex_of(c_enc), c.at("c_enc").get<std::string>());
    std::array<std::uint8_t, kNotePlaintextSize> back{};
    ASSERT_TRUE(sym_decrypt(k_enc.span(), c_enc, back));
    EXPECT_EQ(back, p_enc);

    const auto op = testing::hex_array<kOutPlaintextSize>(c.at("op"));
    std::array<std::uint8_t, kOutCiphertextSize> c_out{};
    sym_encrypt(ock.span(), op, c_out);
    EXPECT_EQ(testing::hex_of(c_out), c.at("c_out").get<std::string>());

    // A flipped bit anywhere, or the wrong key, fails the tag and leaves nothing behind.
    for (std::size_t pos : {std::size_t{0}, kNotePlaintextSize - 1, kEncCiphertextSize - 1}) {
      auto bad = c_enc;
      bad[pos] ^= 0x01;
      std::array<std::uint8_t, kNotePlaintextSize> out{};
      out.fill(0xaa);
      EXPECT_FALSE(sym_decrypt(k_enc.span(), bad, out)) << pos;
      EXPECT_EQ(out, (std::array<std::uint8_t, kNotePlaintextSize>{})) << pos;
    }
    std::array<std::uint8_t, kNotePlaintextSize> out{};
    EXPECT_FALSE(sym_decrypt(ock.span(), c_enc, out));
  }
}

}  // namespace
}  // namespace zuv::orchard
