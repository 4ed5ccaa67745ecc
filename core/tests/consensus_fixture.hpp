#pragma once
// Small builders for consensus tests and benchmarks: keys, canonical
// commitments, transactions whose stateless check is supplied by the test,
// and mined blocks at difficulty 1 (every nonce passes).
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/hex.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/chain.hpp"
#include "core/consensus/consensus_constants.hpp"
#include "core/consensus/genesis.hpp"
#include "core/consensus/shielded_pool.hpp"
#include "core/encoding/transparent_address.hpp"

namespace zuv::testing {

struct Keypair {
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
  std::string address;
  std::string public_hex;
};

inline Keypair keypair(std::uint8_t seed_fill) {
  if (sodium_init() < 0) std::abort();
  Keypair k;
  std::array<std::uint8_t, 32> seed{};
  seed.fill(seed_fill);
  crypto_sign_seed_keypair(k.public_key.data(), k.secret_key.data(), seed.data());
  k.address = transparent_address_v2(k.public_key);
  k.public_hex = to_hex(k.public_key);
  return k;
}

// A canonical field element (a small number, little-endian) as hex.
inline std::string small_node_hex(std::uint64_t value) {
  TreeNode n{};
  for (int i = 0; i < 8; ++i) n[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  return to_hex(n);
}

inline TreeNode small_node(std::uint64_t value) {
  TreeNode n{};
  for (int i = 0; i < 8; ++i) n[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  return n;
}

inline std::string empty_root_hex() { return to_hex(note_tree_empty_root(NOTE_TREE_DEPTH)); }

// A transaction with one action per (nullifier, commitment) pair; only the
// fields the stateful rules read are meaningful.
inline Transaction pool_transaction(std::string anchor, const std::vector<std::string>& nullifiers,
                                    const std::vector<std::string>& commitments, std::int64_t value_balance,
                                    std::uint64_t fee = 1) {
  Transaction t;
  t.network = std::string(CHAIN_NETWORK);
  t.operation = Operation::Private{};
  t.fee = fee;
  t.salt = std::string(64, '0');
  t.bundle.effects.anchor = std::move(anchor);
  t.bundle.effects.value_balance = value_balance;
  for (std::size_t i = 0; i < nullifiers.size(); ++i) {
    ActionEffects a;
    a.nullifier = nullifiers[i];
    a.commitment = commitments[i];
    t.bundle.effects.actions.push_back(a);
  }
  return t;
}

// Distinct nullifier texts: tag and index.
inline std::vector<std::string> nullifiers(std::uint64_t tag, std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(small_node_hex((tag << 16) | i));
  return out;
}

inline std::vector<std::string> commitments(std::uint64_t tag, std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(small_node_hex((tag << 16) | (i + 1)));
  return out;
}

inline Transaction shield_transaction(const Keypair& funder, std::uint64_t nonce, std::uint64_t amount,
                                      std::uint64_t fee, std::uint64_t tag, const std::string& anchor) {
  Transaction t = pool_transaction(anchor, nullifiers(tag, 2), commitments(tag, 2),
                                   -static_cast<std::int64_t>(amount), fee);
  t.operation = ShieldOperation{funder.public_hex, nonce, amount};
  return t;
}

inline Transaction unshield_transaction(const std::string& recipient, std::uint64_t amount, std::uint64_t fee,
                                        std::uint64_t tag, const std::string& anchor) {
  Transaction t = pool_transaction(anchor, nullifiers(tag, 2), commitments(tag, 2),
                                   static_cast<std::int64_t>(amount + fee), fee);
  t.operation = UnshieldOperation{recipient, amount};
  return t;
}

// Accepts every transaction: the stateless check is tested elsewhere.
inline Result<void> accept_all(const Transaction&) { return {}; }

// Appends a block built from the template, `seconds` after its parent.
inline Block mine_next(std::span<const Block> chain, const std::string& miner,
                       std::vector<Transaction> transactions = {}, std::uint64_t seconds = 120) {
  auto block = next_block_template(chain, miner, std::move(transactions), chain.back().timestamp + seconds);
  if (!block) std::abort();
  while (!check_proof_of_work(*block)) ++block->nonce;
  return *block;
}

}  // namespace zuv::testing
