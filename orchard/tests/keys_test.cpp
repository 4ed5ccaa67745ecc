/*
 * Checks Orchard key derivation against known-answer files. For each spending key, the derived
 * parts, per-scope viewing keys, default address and one note's commitment and nullifier must
 * match byte for byte. The 96-byte full viewing key, the 64-byte incoming viewing key and the raw
 * address encodings must round-trip. The decoding tests splice one bad field into a valid encoding
 * and expect it to be refused. The last test derives account keys from a seed along a ZIP 32 path
 * and checks their encodings and diversified addresses.
 */
#include <gtest/gtest.h>

#include <map>

#include "orchard/keys.hpp"
#include "orchard/note.hpp"
#include "orchard/tests/hex_array.hpp"
#include "orchard/zip32.hpp"

namespace zuv::orchard {

using pasta::Fp;

namespace {

using testing::hex_array;
using testing::hex_of;

std::string str(const nlohmann::json& v) { return v.get<std::string>(); }

TEST(Keys, ComponentsOfKnownSpendingKeys) {
  const auto cases = testing::load_vectors("orchard_key_components.json");
  ASSERT_EQ(cases.size(), 10u);
  for (const auto& c : cases) {
    const auto sk = SpendingKey::from_bytes(testing::hex32(c.at("sk")));
    ASSERT_TRUE(sk.has_value());
    EXPECT_EQ(hex_of(sk->ask().to_bytes()), str(c.at("ask")));
    const auto fvk = FullViewingKey::from_spending_key(*sk);
    EXPECT_EQ(hex_of(fvk.ak().to_bytes()), str(c.at("ak")));
    EXPECT_EQ(hex_of(fvk.nk().to_bytes()), str(c.at("nk")));
    EXPECT_EQ(hex_of(fvk.rivk(Scope::External).to_bytes()), str(c.at("rivk")));
    EXPECT_EQ(hex_of(fvk.rivk(Scope::Internal).to_bytes()), str(c.at("internal_rivk")));

    struct ScopeRow {
      Scope scope;
      const char *ivk, *ovk, *dk;
    };
    // Each scope names its own vector fields, so one loop body checks the external keys against
    // ivk, ovk and dk, and the internal ones against the internal_ fields.
    for (const ScopeRow& s : {ScopeRow{Scope::External, "ivk", "ovk", "dk"},
                              ScopeRow{Scope::Internal, "internal_ivk", "internal_ovk", "internal_dk"}}) {
      const IncomingViewingKey ivk = fvk.ivk(s.scope);
      EXPECT_EQ(hex_of(ivk.ivk().to_bytes()), str(c.at(s.ivk)));
      EXPECT_EQ(hex_of(ivk.dk().span()), str(c.at(s.dk)));
      EXPECT_EQ(hex_of(fvk.ovk(s.scope).span()), str(c.at(s.ovk)));
    }

    // The default-constructed index gives the address recorded as default_d and default_pk_d.
    const Address addr = fvk.address_at(DiversifierIndex{}, Scope::External);
    EXPECT_EQ(hex_of(addr.diversifier()), str(c.at("default_d")));
    EXPECT_EQ(hex_of(addr.pk_d().to_bytes()), str(c.at("default_pk_d")));

    // The note sent to the default address: its commitment and nullifier.
    const auto rho = Fp::from_bytes(testing::hex32(c.at("note_rho")));
    ASSERT_TRUE(rho.has_value());
    const Note note{addr, c.at("note_v").get<std::uint64_t>(), *rho, testing::hex32(c.at("note_rseed"))};
    const auto cmx = note.cmx();
    const auto nf = note.nullifier(fvk);
    // Both are optional; these assertions stop the test before the dereferences below if either is
    // empty.
    ASSERT_TRUE(cmx.has_value());
    ASSERT_TRUE(nf.has_value());
    EXPECT_EQ(hex_of(cmx->to_bytes()), str(c.at("note_cmx")));
    EXPECT_EQ(hex_of(nf->to_bytes()), str(c.at("note_nf")));

    // The 96-byte encoding is ak || nk || rivk and decodes to the same key.
    const auto raw = fvk.to_bytes();
    EXPECT_EQ(hex_of(raw), str(c.at("ak")) + str(c.at("nk")) + str(c.at("rivk")));
    const auto back = FullViewingKey::from_bytes(raw);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == fvk);
    // Equality of the whole key is checked above; this also confirms that the decoded key derives
    // the same internal ivk.
    EXPECT_EQ(back->ivk(Scope::Internal).ivk(), fvk.ivk(Scope::Internal).ivk());

    // The incoming viewing key's 64-byte form round-trips too.
    const auto ivk_bytes = fvk.ivk(Scope::External).to_bytes();
    const auto ivk_back = IncomingViewingKey::from_bytes(ivk_bytes.span());
    ASSERT_TRUE(ivk_back.has_value());
    EXPECT_EQ(ivk_back->address_at(DiversifierIndex{}), addr);
  }
}

// Bytes that are not any field element's x-coordinate on the curve.
std::array<std::uint8_t, 32> x_without_point() {
  // Counts up from 1 and returns the first x for which x^3 + 5 is not a square, so y^2 = x^3 + 5
  // has no solution there; the search is deterministic, so the result is always the same.
  for (std::uint64_t x = 1;; ++x) {
    const Fp fx = Fp::from_u64(x);
    if (!(fx.square() * fx + Fp::from_u64(5)).is_square()) return fx.to_bytes();
  }
}

TEST(Keys, FullViewingKeyDecodingRefusals) {
  const auto c = testing::load_vectors("orchard_key_components.json").at(0);
  // Lays out ak at bytes 0-31, nk at 32-63 and rivk at 64-95, the order that the round trip in the
  // previous test confirms.
  std::array<std::uint8_t, kFullViewingKeySize> base{};
  const auto ak = testing::hex32(c.at("ak")), nk = testing::hex32(c.at("nk")), rivk = testing::hex32(c.at("rivk"));
  std::copy(ak.begin(), ak.end(), base.begin());
  std::copy(nk.begin(), nk.end(), base.begin() + 32);
  std::copy(rivk.begin(), rivk.end(), base.begin() + 64);
  // Control: the untouched encoding decodes, so each refusal below comes from its one replaced
  // field.
  ASSERT_TRUE(FullViewingKey::from_bytes(base).has_value());

  const auto p_bytes = hex_array<32>("01000000ed302d991bf94c09fc98462200000000000000000000000000000040");
  const auto q_bytes = hex_array<32>("0100000021eb468cdda89409fc98462200000000000000000000000000000040");
  struct Row {
    const char* why;
    std::size_t offset;
    std::array<std::uint8_t, 32> field;
  };
  std::array<std::uint8_t, 32> ak_odd = ak;
  // Setting the top bit of byte 31 is what the row below calls the sign bit.
  ak_odd[31] |= 0x80;
  const Row rows[] = {
      {"ak = 0 names the identity", 0, {}},
      {"ak with the sign bit set", 0, ak_odd},
      {"ak not an x-coordinate on the curve", 0, x_without_point()},
      {"ak = p is not canonical", 0, p_bytes},
      {"nk = p is not canonical", 32, p_bytes},
      {"rivk = q is not canonical", 64, q_bytes},
  };
  for (const Row& r : rows) {
    auto bad = base;
    // Each row overwrites exactly 32 bytes at its offset, replacing one whole field in a fresh
    // copy of base.
    std::copy(r.field.begin(), r.field.end(), bad.begin() + static_cast<std::ptrdiff_t>(r.offset));
    EXPECT_FALSE(FullViewingKey::from_bytes(bad).has_value()) << r.why;
  }
}

TEST(Keys, RawAddressEncodingAndRefusals) {
  const auto c = testing::load_vectors("orchard_key_components.json").at(1);
  const auto raw = testing::hex_bytes(str(c.at("default_d")) + str(c.at("default_pk_d")));
  ASSERT_EQ(raw.size(), kRawAddressSize);
  const auto addr = Address::from_bytes(std::span<const std::uint8_t, kRawAddressSize>(raw.data(), raw.size()));
  ASSERT_TRUE(addr.has_value());
  EXPECT_EQ(hex_of(addr->to_bytes()), hex_of(raw));

  struct Row {
    const char* why;
    std::array<std::uint8_t, 32> pk_d;
  };
  const Row rows[] = {
      {"identity", {}},
      {"not on the curve", x_without_point()},
      {"x = p", hex_array<32>("01000000ed302d991bf94c09fc98462200000000000000000000000000000040")},
  };
  for (const Row& r : rows) {
    auto bad = raw;
    // pk_d follows the 11-byte diversifier, so offset 11 swaps only pk_d and leaves the
    // diversifier as it was.
    std::copy(r.pk_d.begin(), r.pk_d.end(), bad.begin() + 11);
    EXPECT_FALSE(Address::from_bytes(std::span<const std::uint8_t, kRawAddressSize>(bad.data(), bad.size())))
        << r.why;
  }
}

// Account keys at m/32'/133'/account' of the seed 00..1f.
TEST(Keys, AccountFullViewingKeysAndAddresses) {
  // Each account's key is derived once and shared by its rows.
  std::map<std::uint32_t, FullViewingKey> accounts;
  // Caches one key per account; the returned reference stays valid because std::map does not move
  // its nodes on insertion.
  const auto account_fvk = [&](const testing::VectorCase& c) -> const FullViewingKey& {
    const auto account = c.at("account").get<std::uint32_t>();
    auto it = accounts.find(account);
    if (it == accounts.end()) {
      // Only the first row seen for an account supplies the seed, so later rows of that account
      // reuse this key whatever their own root_seed says.
      const auto sk = zip32_account_key(testing::hex_bytes(c.at("root_seed")), 133, account);
      EXPECT_TRUE(sk.has_value()) << account;
      it = accounts.emplace(account, FullViewingKey::from_spending_key(sk.value())).first;
    }
    return it->second;
  };
  std::size_t fvks = 0, addrs = 0;
  for (const auto& c : testing::load_vectors("unified_full_viewing_keys.json")) {
    // Rows without an Orchard component hold null and are skipped without being counted.
    if (c.at("orchard_fvk_bytes").is_null()) continue;
    EXPECT_EQ(hex_of(account_fvk(c).to_bytes()), str(c.at("orchard_fvk_bytes")));
    ++fvks;
  }
  for (const auto& c : testing::load_vectors("unified_address.json")) {
    if (c.at("orchard_raw_addr").is_null()) continue;
    const auto j = diversifier_index_from_u32(c.at("diversifier_index").get<std::uint32_t>());
    EXPECT_EQ(hex_of(account_fvk(c).address_at(j, Scope::External).to_bytes()), str(c.at("orchard_raw_addr")));
    ++addrs;
  }
  // Fixed counts confirm how many rows carried Orchard data, so skipped rows cannot hide missing
  // checks.
  EXPECT_EQ(fvks, 17u);
  EXPECT_EQ(addrs, 48u);
}

}  // namespace
}  // namespace zuv::orchard
