#pragma once
// Builds a bundle: spends and outputs are collected, then paired into
// actions (padded with dummies of value 0 and shuffled), proven, and signed.
//
//   Builder b(flags, anchor);
//   b.add_spend(fvk, note, path); b.add_output(ovk, address, value, memo);
//   auto unsigned_bundle = b.build(rng);        // nothing when nothing was added
//   unsigned_bundle->create_proof(proving_key(), rng);
//   auto bundle = unsigned_bundle->apply_signatures(rng, sighash, {ask});
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "common/secret.hpp"
#include "orchard/address.hpp"
#include "orchard/bundle.hpp"
#include "orchard/keys.hpp"
#include "orchard/merkle_path.hpp"
#include "orchard/note.hpp"
#include "orchard/note_encryption.hpp"
#include "orchard/proof.hpp"
#include "orchard/rng.hpp"

namespace zuv::orchard {

using pasta::Fq;
using pasta::PallasPoint;

// A bundle whose actions are complete but which has no proof and no
// signatures yet. It holds the randomness needed to finish it.
class UnauthorizedBundle {
 public:
  UnauthorizedBundle(const UnauthorizedBundle&) = delete;
  UnauthorizedBundle& operator=(const UnauthorizedBundle&) = delete;
  UnauthorizedBundle(UnauthorizedBundle&&) = default;
  UnauthorizedBundle& operator=(UnauthorizedBundle&&) = default;
  ~UnauthorizedBundle();

  // Actions carry all-zero spend signatures until signed.
  const std::vector<Action>& actions() const { return actions_; }
  const BundleFlags& flags() const { return flags_; }
  std::int64_t value_balance() const { return value_balance_; }
  const Bytes32& anchor() const { return anchor_; }

  Result<void> create_proof(const ProvingKey& pk, Rng& rng);

  // Signs every action over the 32-byte message: real spends with the
  // randomised form of the matching key in `asks` (each spend must find its
  // key), dummy spends with their own, and the bundle with the sum of the
  // value-commitment trapdoors. Needs the proof first.
  Result<Bundle> apply_signatures(Rng& rng, std::span<const std::uint8_t, 32> sighash,
                                  std::span<const Fq> asks) const;

 private:
  friend class Builder;
  struct ActionSecrets {
    Fq alpha;                      // rk = ak + [alpha] G
    PallasPoint ak;                // to find the spend's key
    std::optional<Fq> dummy_ask;   // set for dummy spends
  };
  UnauthorizedBundle() = default;

  std::vector<Action> actions_;
  BundleFlags flags_;
  std::int64_t value_balance_ = 0;
  Bytes32 anchor_{};
  std::vector<ActionSecrets> secrets_;
  std::vector<ActionWitness> witnesses_;
  Fq bsk_;  // sum of rcv
  std::optional<std::vector<std::uint8_t>> proof_;
};

class Builder {
 public:
  Builder(BundleFlags flags, const Bytes32& anchor) : flags_(flags), anchor_(anchor) {}

  // Refuses a note whose address belongs to neither scope of `fvk`, and a
  // path whose root is not the anchor.
  Result<void> add_spend(const FullViewingKey& fvk, const Note& note, const MerklePath& path);
  // Without an outgoing viewing key the sender cannot recover the output later.
  Result<void> add_output(const std::optional<SecretArray<32>>& ovk, const Address& recipient, std::uint64_t value,
                          const Memo& memo);

  // max(spends, outputs, 2) actions; nothing when neither a spend nor an
  // output was added. The value balance is spent minus sent, and must fit a
  // signed 64-bit number.
  Result<std::optional<UnauthorizedBundle>> build(Rng& rng) const;

 private:
  struct Spend {
    FullViewingKey fvk;
    Note note;
    MerklePath path;
    Scope scope;                  // the scope of the key that owns the note
    std::optional<Fq> dummy_ask;  // set for dummy spends
  };
  struct Output {
    std::optional<SecretArray<32>> ovk;
    Address recipient;
    std::uint64_t value;
    Memo memo;
  };

  BundleFlags flags_;
  Bytes32 anchor_;
  std::vector<Spend> spends_;
  std::vector<Output> outputs_;
};

}  // namespace zuv::orchard
