/*
 * Tests scan_bundle against the shared proven fixture transactions. A wallet's full viewing key
 * must find exactly its own notes, in action order, and each note's position is the caller's first
 * leaf plus its action index. Zero-value notes that do decrypt are left out, and a bundle that
 * cannot be decoded comes back as an error with its message.
 */
#include "core/consensus/scan_bundle.hpp"

#include <gtest/gtest.h>

#include "common/hex.hpp"
#include "core/consensus/bundle_wire.hpp"
#include "core/tests/shielded_fixture.hpp"
#include "orchard/note_encryption.hpp"

namespace zuv {
namespace {

using testing::shielded_fixture;
namespace zo = orchard;

struct Expected {
  zo::Address recipient;
  std::uint64_t value;
};

// The found notes, in order, are exactly `expected`, and each sits where its
// own commitment sits in the bundle.
void expect_found(const Transaction& t, const zo::SpendingKey& key, std::uint32_t first,
                  const std::vector<Expected>& expected, const char* why) {
  // `first` is the leaf position of the bundle's first action, so `position - first` indexes the
  // bundle's actions.
  const auto found = scan_bundle(t.bundle, zo::FullViewingKey::from_spending_key(key), first);
  ASSERT_TRUE(found.has_value()) << why << ": " << found.error().message;
  ASSERT_EQ(found->size(), expected.size()) << why;
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const PositionedNote& n = (*found)[i];
    EXPECT_EQ(n.note.recipient, expected[i].recipient) << why << " note " << i;
    EXPECT_EQ(n.note.value, expected[i].value) << why << " note " << i;
    ASSERT_GE(n.position, first) << why;
    // For example, with first 10 and position 11, the note must sit at action 1, and a two-action
    // bundle must have an index below 2.
    ASSERT_LT(n.position - first, t.bundle.effects.actions.size()) << why;
    // The note's extracted commitment, hex-encoded, must be the very commitment string stored at
    // its action, which ties each found note to its own slot.
    EXPECT_EQ(to_hex(n.note.cmx()->to_bytes()), t.bundle.effects.actions[n.position - first].commitment) << why;
    if (i > 0) {
      EXPECT_GT(n.position, previous) << why << ": action order";
    }
    previous = n.position;
  }
}

TEST(ScanBundle, FindsExactlyTheWalletsNotes) {
  const auto& f = shielded_fixture();
  using testing::external_address;
  using testing::internal_address;
  // A first leaf of 10 shows that positions follow the argument given; Bob's key finds nothing in
  // Alice's shield.
  expect_found(f.shield, f.alice, 10, {{external_address(f.alice), testing::kShielded}}, "shield, Alice");
  expect_found(f.shield, f.bob, 10, {}, "shield, Bob");
  expect_found(f.private_transfer, f.bob, 2, {{external_address(f.bob), testing::kToBob}}, "transfer, Bob");
  // Alice's change is 5000 − 3000 − 10 = 1990, paid to her internal-scope address.
  expect_found(f.private_transfer, f.alice, 2,
               {{internal_address(f.alice), testing::kShielded - testing::kToBob - testing::kFee}},
               "transfer, Alice's change");
  // Change under both scopes comes back in action order, whatever the scope.
  const auto unshield_found =
      scan_bundle(f.unshield.bundle, zo::FullViewingKey::from_spending_key(f.alice), 0).value();
  ASSERT_EQ(unshield_found.size(), 2u);
  std::vector<Expected> in_order = {{internal_address(f.alice), 1000}, {external_address(f.alice, 1), 1990}};
  // The expected list is arranged so that it starts with whichever value scan_bundle returned
  // first. expect_found then proves the positions rise and each note matches its own commitment.
  if (unshield_found[0].note.value != 1000) std::swap(in_order[0], in_order[1]);
  expect_found(f.unshield, f.alice, 0, in_order, "unshield, Alice's two change notes");
}

TEST(ScanBundle, PassesOverNotesOfValueZero) {
  const auto& f = shielded_fixture();
  // The shield's 0-atom output to Alice does decrypt...
  const auto bundle = decode_bundle(f.shield.bundle).value();
  const zo::IncomingViewingKey ivk = zo::FullViewingKey::from_spending_key(f.alice).ivk(zo::Scope::External);
  int zero_notes = 0;
  for (const auto& action : bundle.actions()) {
    const auto d = zo::try_note_decryption(ivk, action);
    // Only zero-value notes to Alice's external address 2 are counted, so her 5000-atom note is
    // not included.
    if (d && d->note.value == 0 && d->note.recipient == testing::external_address(f.alice, 2)) ++zero_notes;
  }
  ASSERT_EQ(zero_notes, 1);
  // ...but only the 5000-atom note is found.
  const auto found = scan_bundle(f.shield.bundle, zo::FullViewingKey::from_spending_key(f.alice), 0).value();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].note.value, testing::kShielded);
}

TEST(ScanBundle, RefusesWhatDoesNotDecode) {
  WireBundle nine = shielded_fixture().shield.bundle;
  // Copies of the first action and its signature pad the bundle to nine of each; scan_bundle must
  // refuse this before any decryption.
  nine.effects.actions.resize(9, nine.effects.actions[0]);
  nine.spend_signatures.resize(9, nine.spend_signatures[0]);
  const auto found = scan_bundle(nine, zo::FullViewingKey::from_spending_key(shielded_fixture().alice), 0);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message, "invalid action/signature count");
}

}  // namespace
}  // namespace zuv
