#include "core/consensus/build_transaction.hpp"

#include <sodium.h>

#include "common/hex.hpp"
#include "core/consensus/bundle_wire.hpp"
#include "core/consensus/check_transaction.hpp"
#include "core/consensus/consensus_constants.hpp"
#include "core/consensus/genesis.hpp"
#include "core/consensus/transaction_id.hpp"
#include "orchard/builder.hpp"
#include "orchard/chacha12.hpp"

namespace zuv {
namespace {

namespace zo = orchard;

Result<zo::MerklePath> spend_path(const NoteCommitmentTree& tree, std::uint32_t position) {
  const auto auth = note_auth_path(tree, position);
  if (!auth) return fail(auth.error());
  zo::MerklePath path;
  path.position = position;
  for (unsigned level = 0; level < NOTE_TREE_DEPTH; ++level) {
    const auto sibling = pasta::Fp::from_bytes(auth->siblings[level]);
    if (!sibling) return fail(std::string(INVALID_CRYPTOGRAPHIC_ENCODING));
    path.siblings[level] = *sibling;
  }
  return path;
}

}  // namespace

Result<Transaction> build_transaction(const Operation& operation, std::uint64_t fee,
                                      const zo::SpendingKey& spending_key, const NoteCommitmentTree& tree,
                                      std::span<const PositionedNote> spends, std::span<const ShieldedOutput> outputs,
                                      const FundingKey* funding_key) {
  if (spends.size() > zo::kMaxActions || outputs.size() > zo::kMaxActions) return fail("too many notes");

  const TreeNode anchor = tree_root(tree);
  zo::Builder builder(zo::BundleFlags{}, anchor);
  const zo::FullViewingKey fvk = zo::FullViewingKey::from_spending_key(spending_key);

  for (const PositionedNote& spend : spends) {
    if (spend.position >= tree.size()) return fail("unknown note position");
    const auto path = spend_path(tree, spend.position);
    if (!path) return fail(path.error());
    if (auto added = builder.add_spend(fvk, spend.note, *path); !added) return fail(added.error());
  }
  const auto ovk = std::optional<SecretArray<32>>(fvk.ovk(zo::Scope::External));
  for (const ShieldedOutput& output : outputs) {
    if (output.value > MAX_SUPPLY_ATOMS) return fail("output exceeds cap");
    if (auto added = builder.add_output(ovk, output.recipient, output.value, zo::Memo{}); !added)
      return fail(added.error());
  }

  // A fresh generator per build, keyed from the system's secure source; the
  // salt is drawn apart from it so it reveals nothing of the generator.
  SecretArray<32> seed;
  randombytes_buf(seed.data(), seed.size());
  zo::ChaCha12Rng rng(seed.span());

  auto built = builder.build(rng);
  if (!built) return fail(built.error());
  if (!*built) return fail("empty bundle");
  zo::UnauthorizedBundle& unsigned_bundle = **built;
  if (unsigned_bundle.actions().size() > zo::kMaxActions) return fail("padded action count exceeds cap");

  std::array<std::uint8_t, 32> salt{};
  randombytes_buf(salt.data(), salt.size());

  Transaction t;
  t.network = std::string(CHAIN_NETWORK);
  t.operation = operation;
  t.fee = fee;
  t.salt = to_hex(salt);
  t.bundle.effects = bundle_effects(unsigned_bundle);
  // Covers network, operation, fee, salt and effects: not the proof or signatures to come.
  const auto digest = typed_effects(t);

  if (auto proven = unsigned_bundle.create_proof(zo::proving_key(), rng); !proven) return fail(proven.error());
  const pasta::Fq ask = spending_key.ask();
  auto bundle = unsigned_bundle.apply_signatures(rng, digest, std::span(&ask, 1));
  if (!bundle) return fail(bundle.error());
  t.bundle = encode_wire_bundle(*bundle);

  if (funding_key != nullptr) {
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), funding_key->data());
    t.transparent_signature = to_hex(signature);
  }

  if (auto checked = check_transaction(t); !checked) return fail(checked.error());
  return t;
}

}  // namespace zuv
