#pragma once
// Real proven transactions for the tests of this folder. Proving and signing
// cost time, so each is built once per test process, on first use, and
// tests take copies to change.
//
// Alice is paid 5000 atoms by a shield from the funder (and 0 atoms to a
// second address of hers, a note that scanning must pass over); the private
// transfer spends that note to Bob (3000) with change to Alice's internal
// scope (1990); the unshield spends it to the funder's transparent address
// (2000) with change to Alice's internal scope (1000) and to her external
// address 1 (1990). Fees are 10 atoms.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/consensus/build_transaction.hpp"
#include "core/consensus/scan_bundle.hpp"
#include "core/consensus/shielded_pool.hpp"
#include "core/tests/consensus_fixture.hpp"
#include "orchard/keys.hpp"

namespace zuv::testing {

inline constexpr std::uint64_t kFee = 10;
inline constexpr std::uint64_t kShielded = 5000;
inline constexpr std::uint64_t kToBob = 3000;
inline constexpr std::uint64_t kUnshielded = 2000;

template <class T>
T must(Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "fixture step failed: %s\n", r.error().message.c_str());
    std::abort();
  }
  return std::move(*r);
}

inline orchard::SpendingKey spending_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  auto key = orchard::SpendingKey::from_bytes(bytes);
  if (!key) std::abort();
  return *key;
}

inline orchard::Address external_address(const orchard::SpendingKey& key, std::uint32_t index = 0) {
  return orchard::FullViewingKey::from_spending_key(key).address_at(orchard::diversifier_index_from_u32(index),
                                                                    orchard::Scope::External);
}

inline orchard::Address internal_address(const orchard::SpendingKey& key) {
  return orchard::FullViewingKey::from_spending_key(key).address_at(orchard::diversifier_index_from_u32(0),
                                                                    orchard::Scope::Internal);
}

inline FundingKey funding_key(const Keypair& k) { return FundingKey(std::span<const std::uint8_t, 64>(k.secret_key)); }

// The tree after appending every commitment of `transactions` to `tree`.
inline NoteCommitmentTree tree_after(NoteCommitmentTree tree, const std::vector<const Transaction*>& transactions) {
  for (const Transaction* t : transactions)
    for (const auto& a : t->bundle.effects.actions) must(append_note_commitment(tree, a.commitment));
  return tree;
}

struct ShieldedFixture {
  orchard::SpendingKey alice = spending_key(0x11);
  orchard::SpendingKey bob = spending_key(0x22);
  Keypair funder = keypair(7);
  FundingKey funder_key = funding_key(funder);

  // Shield into an empty tree: no spends, one output to Alice, 2 actions.
  Transaction shield = must(build_transaction(ShieldOperation{funder.public_hex, 0, kShielded}, kFee, alice,
                                              NoteCommitmentTree{}, {},
                                              std::vector<ShieldedOutput>{{external_address(alice), kShielded},
                                                                          {external_address(alice, 2), 0}},
                                              &funder_key));
  NoteCommitmentTree tree = tree_after(NoteCommitmentTree{}, {&shield});
  PositionedNote alice_note = must(scan_bundle(shield.bundle, orchard::FullViewingKey::from_spending_key(alice), 0)).at(0);

  Transaction private_transfer = must(build_transaction(
      PrivateOperation{}, kFee, alice, tree, std::vector<PositionedNote>{alice_note},
      std::vector<ShieldedOutput>{{external_address(bob), kToBob},
                                  {internal_address(alice), kShielded - kToBob - kFee}}));

  Transaction unshield = must(build_transaction(
      UnshieldOperation{funder.address, kUnshielded}, kFee, alice, tree, std::vector<PositionedNote>{alice_note},
      std::vector<ShieldedOutput>{{internal_address(alice), 1000},
                                  {external_address(alice, 1), kShielded - kUnshielded - kFee - 1000}}));
};

inline const ShieldedFixture& shielded_fixture() {
  static const ShieldedFixture f;
  return f;
}

}  // namespace zuv::testing
