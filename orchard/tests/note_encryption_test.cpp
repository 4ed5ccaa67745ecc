#include <gtest/gtest.h>

#include "orchard/note_encryption.hpp"
#include "common/blake2b.hpp"
#include "orchard/tests/hex_array.hpp"

namespace zuv::orchard {

using pasta::Fp;
using pasta::Fq;
using pasta::PallasPoint;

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

// A fixed generator for tests: a counter run through BLAKE2b.
class TestRng : public Rng {
 public:
  explicit TestRng(std::uint64_t seed) : counter_(seed << 32) {}
  void fill(std::span<std::uint8_t> out) override {
    for (std::size_t off = 0; off < out.size(); off += 32) {
      std::uint8_t c[8];
      for (int i = 0; i < 8; ++i) c[i] = static_cast<std::uint8_t>(counter_ >> (8 * i));
      ++counter_;
      const auto block = blake2b_personal<32>("test-rng", {c});
      std::copy_n(block.begin(), std::min<std::size_t>(32, out.size() - off), out.begin() + off);
    }
  }

 private:
  std::uint64_t counter_;
};

// Encryption of each known note reproduces every intermediate value, and
// both the recipient's ivk and the sender's ovk get the note back.
TEST(NoteEncryption, KnownNotesEncryptAndDecrypt) {
  for (const auto& c : testing::load_vectors("orchard_note_encryption.json")) {
    const auto ivk_bytes = testing::hex_array<64>(c.at("incoming_viewing_key"));
    const auto ivk = IncomingViewingKey::from_bytes(ivk_bytes);
    ASSERT_TRUE(ivk.has_value());
    const auto d = testing::hex_array<11>(c.at("default_d"));
    const Address addr = ivk->address_for(d);
    EXPECT_EQ(testing::hex_of(addr.pk_d().to_bytes()), c.at("default_pk_d").get<std::string>());

    const Fp rho = Fp::from_bytes(testing::hex32(c.at("rho"))).value();
    const Note note{addr, c.at("v").get<std::uint64_t>(), rho, testing::hex32(c.at("rseed"))};
    EXPECT_EQ(testing::hex_of(note.esk().to_bytes()), c.at("esk").get<std::string>());
    ASSERT_TRUE(note.cmx().has_value());
    const auto cmx = note.cmx()->to_bytes();
    EXPECT_EQ(testing::hex_of(cmx), c.at("cmx").get<std::string>());

    const auto memo = testing::hex_array<kMemoSize>(c.at("memo"));
    const auto ovk = testing::hex32(c.at("ovk"));
    const auto cv = testing::hex32(c.at("cv_net"));
    TestRng rng(1);
    const NoteCiphertexts ct = encrypt_note(note, memo, SecretArray<32>(ovk), cv, cmx, rng);
    EXPECT_EQ(testing::hex_of(ct.epk), c.at("ephemeral_key").get<std::string>());
    EXPECT_EQ(testing::hex_of(ct.enc), c.at("c_enc").get<std::string>());
    EXPECT_EQ(testing::hex_of(ct.out), c.at("c_out").get<std::string>());

    const auto found = try_note_decryption(*ivk, rho, ct.epk, cmx, ct.enc);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->note, note);
    EXPECT_EQ(found->memo, memo);

    const auto recovered = try_output_recovery(ovk, rho, cv, ct.epk, cmx, ct.enc, ct.out);
    ASSERT_TRUE(recovered.has_value());
    EXPECT_EQ(recovered->note, note);
    EXPECT_EQ(recovered->memo, memo);
    // The outgoing ciphertext is bound to cv_net.
    auto other_cv = cv;
    other_cv[0] ^= 1;
    EXPECT_FALSE(try_output_recovery(ovk, rho, other_cv, ct.epk, cmx, ct.enc, ct.out).has_value());
  }
}

struct Wallet {
  FullViewingKey fvk;
  explicit Wallet(std::uint8_t tag)
      : fvk(FullViewingKey::from_spending_key([&] {
          std::array<std::uint8_t, 32> sk{};
          sk.fill(tag);
          return SpendingKey::from_bytes(sk).value();
        }())) {}
};

struct Sent {
  Fp rho;
  std::array<std::uint8_t, 32> cmx;
  NoteCiphertexts ct;
};

Sent send(const Address& to, std::uint64_t value, std::uint64_t seed) {
  TestRng rng(seed);
  const Fp rho = Fp::from_u64(seed * 7919 + 1);
  const Note note = Note::create(to, value, rho, rng);
  const auto cmx = note.cmx()->to_bytes();
  Memo memo{};
  memo[0] = 0xf6;
  return {rho, cmx, encrypt_note(note, memo, std::nullopt, std::array<std::uint8_t, 32>{}, cmx, rng)};
}

// A note is found by exactly the incoming viewing key it was sent to: the
// right wallet and the right scope, and no other.
TEST(NoteEncryption, FoundOnlyByTheRecipientsKeyAndScope) {
  const Wallet alice(1), bob(2);
  const IncomingViewingKey keys[4] = {alice.fvk.ivk(Scope::External), alice.fvk.ivk(Scope::Internal),
                                      bob.fvk.ivk(Scope::External), bob.fvk.ivk(Scope::Internal)};
  const Address targets[4] = {alice.fvk.address_at(diversifier_index_from_u32(5), Scope::External),
                              alice.fvk.address_at(diversifier_index_from_u32(0), Scope::Internal),
                              bob.fvk.address_at(diversifier_index_from_u32(0), Scope::External),
                              bob.fvk.address_at(diversifier_index_from_u32(9), Scope::Internal)};
  const auto g = PallasPoint::generator().to_bytes();
  std::vector<Action> actions;
  for (std::size_t t = 0; t < 4; ++t) {
    const Sent s = send(targets[t], 1000 + t, 10 + t);
    // As it travels in a bundle: the nullifier of the spend is the note's rho.
    const auto a = Action::form(s.rho.to_bytes(), g, s.cmx, s.ct.epk, s.ct.enc, s.ct.out, g);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->epk_point().to_bytes(), s.ct.epk);
    actions.push_back(*a);
    for (std::size_t k = 0; k < 4; ++k) {
      const auto found = try_note_decryption(keys[k], *a);
      EXPECT_EQ(found.has_value(), k == t) << "sent to " << t << ", tried key " << k;
      if (found) {
        EXPECT_EQ(found->note.value, 1000 + t);
        EXPECT_EQ(found->note.recipient, targets[t]);
        EXPECT_EQ(found->memo[0], 0xf6);
      }
    }
    // All four keys at once name the one that found it.
    const auto found = try_note_decryption(keys, *a);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->key_index, t);
    EXPECT_EQ(found->note.note.recipient, targets[t]);
    EXPECT_FALSE(try_note_decryption(std::span(keys).first(t), *a).has_value());
  }
  // Every key on every action at once (one inversion for all sixteen shared
  // secrets): the same finds, in place.
  const auto each = try_note_decryption_each(keys, actions);
  ASSERT_EQ(each.size(), 16u);
  for (std::size_t t = 0; t < 4; ++t) {
    for (std::size_t k = 0; k < 4; ++k) {
      const auto& found = each[t * 4 + k];
      ASSERT_EQ(found.has_value(), k == t) << "sent to " << t << ", tried key " << k;
      if (found) {
        EXPECT_EQ(found->note.value, 1000 + t);
        EXPECT_EQ(found->note.recipient, targets[t]);
      }
    }
  }
}

// Pieces of one action moved into another, a wrong rho, or a plaintext
// whose ephemeral key or lead byte is not what rseed implies: none is a note.
TEST(NoteEncryption, RefusesCiphertextsThatDoNotMatchTheirAction) {
  const Wallet alice(3);
  const IncomingViewingKey ivk = alice.fvk.ivk(Scope::External);
  const Address to = alice.fvk.address_at(DiversifierIndex{}, Scope::External);
  const Sent a = send(to, 50, 100), b = send(to, 60, 200);
  ASSERT_TRUE(try_note_decryption(ivk, a.rho, a.ct.epk, a.cmx, a.ct.enc).has_value());
  ASSERT_TRUE(try_note_decryption(ivk, b.rho, b.ct.epk, b.cmx, b.ct.enc).has_value());
  EXPECT_FALSE(try_note_decryption(ivk, a.rho, a.ct.epk, b.cmx, a.ct.enc).has_value()) << "cmx swapped";
  EXPECT_FALSE(try_note_decryption(ivk, a.rho, b.ct.epk, a.cmx, a.ct.enc).has_value()) << "epk swapped";
  EXPECT_FALSE(try_note_decryption(ivk, b.rho, a.ct.epk, a.cmx, a.ct.enc).has_value()) << "rho of another action";
  std::array<std::uint8_t, 32> identity{};
  EXPECT_FALSE(try_note_decryption(ivk, a.rho, identity, a.cmx, a.ct.enc).has_value()) << "identity epk";

  // A sender who encrypts under a key of its own choosing (not [esk] g_d for
  // the esk that rseed gives) is refused even though the tag verifies.
  TestRng rng(7);
  const Note note = Note::create(to, 70, a.rho, rng);
  const auto cmx = note.cmx()->to_bytes();
  const Fq wrong_esk = note.esk() + Fq::one();
  const auto forged_epk = to.g_d().mul(wrong_esk).to_bytes();
  const auto shared = to.pk_d().mul(wrong_esk).to_bytes();
  const SecretArray<32> key = kdf_orchard(shared, forged_epk);
  std::array<std::uint8_t, kNotePlaintextSize> p{};
  p[0] = 0x02;
  std::copy(to.diversifier().begin(), to.diversifier().end(), p.begin() + 1);
  p[12] = 70;
  std::copy(note.rseed.begin(), note.rseed.end(), p.begin() + 20);
  std::array<std::uint8_t, kEncCiphertextSize> forged{};
  sym_encrypt(key.span(), p, forged);
  EXPECT_FALSE(try_note_decryption(ivk, a.rho, forged_epk, cmx, forged).has_value()) << "epk not from rseed";

  // The honest key with an old lead byte is refused too.
  const auto epk = to.g_d().mul(note.esk()).to_bytes();
  const SecretArray<32> honest = kdf_orchard(to.pk_d().mul(note.esk()).to_bytes(), epk);
  sym_encrypt(honest.span(), p, forged);
  EXPECT_TRUE(try_note_decryption(ivk, a.rho, epk, cmx, forged).has_value()) << "control: honest plaintext";
  p[0] = 0x01;
  sym_encrypt(honest.span(), p, forged);
  EXPECT_FALSE(try_note_decryption(ivk, a.rho, epk, cmx, forged).has_value()) << "lead byte 0x01";
}

}  // namespace
}  // namespace zuv::orchard
