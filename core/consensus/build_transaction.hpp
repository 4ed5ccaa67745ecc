#pragma once
// The one place a transaction is made: the wallet decides what to spend and
// where the value goes (change included, as an ordinary output); this turns
// the plan into a proven and signed transaction that has passed the full
// stateless check. Nothing is sent and no chain state changes.
#include <cstdint>
#include <optional>
#include <span>

#include "common/error.hpp"
#include "common/secret.hpp"
#include "core/consensus/scan_bundle.hpp"
#include "core/consensus/shielded_pool.hpp"
#include "core/records/records.hpp"
#include "orchard/address.hpp"
#include "orchard/keys.hpp"

namespace zuv {

struct ShieldedOutput {
  orchard::Address recipient;
  std::uint64_t value = 0;  // atoms
};

// An Ed25519 secret key as libsodium holds it: seed, then public key.
using FundingKey = SecretArray<64>;

// `tree` is the note commitment tree of the state the transaction will be
// applied to: its current root is the anchor and it gives each spend's path.
// The operation must agree with the value the spends and outputs move, or the
// final check refuses it ("pool value balance mismatch"). Give `funding_key`
// for a shield operation; it signs the transaction's signature digest.
[[nodiscard]] Result<Transaction> build_transaction(const Operation& operation, std::uint64_t fee,
                                                    const orchard::SpendingKey& spending_key,
                                                    const NoteCommitmentTree& tree,
                                                    std::span<const PositionedNote> spends,
                                                    std::span<const ShieldedOutput> outputs,
                                                    const FundingKey* funding_key = nullptr);

}  // namespace zuv
