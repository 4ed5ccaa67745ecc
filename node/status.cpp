#include "node/status.hpp"

#include <chrono>

#include "common/hex.hpp"
#include "core/json/json_writer.hpp"
#include "core/consensus/genesis.hpp"

namespace zuv::node {

namespace {

constexpr std::uint64_t kMaxSupplyAtoms = 2100000000000000ULL;
constexpr std::uint64_t kTargetSeconds = 120;

}  // namespace

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

JsonValue node_status(const NodeView& view) {
  const Block& tip = view.chain.back();
  const ChainState& cs = view.chain_state;
  const std::uint64_t elapsed = tip.timestamp > GENESIS_TIMESTAMP ? tip.timestamp - GENESIS_TIMESTAMP : 0;
  const std::uint64_t average = tip.height == 0 ? 0 : elapsed / tip.height;
  double hashrate = 0.0;
  if (elapsed > 0) {
    const double work = static_cast<double>(cs.work.hi) * 18446744073709551616.0 + static_cast<double>(cs.work.lo);
    hashrate = work / static_cast<double>(elapsed);
  }
  JsonValue out = JsonValue::object();
  out.set("anchor", to_hex(tree_root(cs.pool.tree)));
  out.set("audited", false);
  out.set("average_block_seconds", average);
  out.set("chain_work", cs.work.to_string());
  out.set("difficulty", expected_difficulty(view.chain));
  out.set("estimated_hashrate", hashrate);
  out.set("experimental", true);
  out.set("genesis", view.chain.id(0));
  out.set("height", tip.height);
  out.set("issued_atoms", cs.issued);
  out.set("max_supply_atoms", kMaxSupplyAtoms);
  out.set("mempool", static_cast<std::uint64_t>(view.mempool.size()));
  out.set("network", CHAIN_NETWORK);
  out.set("note_commitments", static_cast<std::uint64_t>(cs.pool.tree.size()));
  out.set("privacy", "experimental Orchard/Halo2 shielded transfers; transparent pool entry/exit");
  out.set("shielded_pool_atoms", cs.pool.pool_value);
  out.set("spent_nullifiers", static_cast<std::uint64_t>(cs.pool.spent_nullifiers.size()));
  out.set("target_seconds", kTargetSeconds);
  out.set("tip", view.chain.id(view.chain.size() - 1));
  out.set("version", std::uint64_t{BLOCK_VERSION});
  return out;
}

StatusText status_text(const NodeView& view) {
  // The report's keys come out sorted, so the two peer counts sit between
  // "chain_work" and "difficulty"; both values before that point are a hex
  // and a decimal string, so the key below occurs once.
  std::string all = node_status(view).dump();
  static constexpr std::string_view after = ",\"difficulty\":";
  const std::size_t at = all.find(after);
  StatusText text;
  text.head = all.substr(0, at);
  text.tail = all.substr(at + 1);
  return text;
}

std::string status_body(const StatusText& text, std::uint64_t configured_peers, std::uint64_t connected_peers) {
  std::string out;
  out.reserve(text.head.size() + text.tail.size() + 64);
  out.append(text.head);
  out.append(",\"configured_peers\":");
  write_json_u64(out, configured_peers);
  out.append(",\"connected_peers\":");
  write_json_u64(out, connected_peers);
  out.push_back(',');
  out.append(text.tail);
  return out;
}

std::uint64_t count_connected_peers(const std::map<std::string, std::uint64_t>& seen, std::uint64_t now) {
  std::uint64_t n = 0;
  for (const auto& [url, t] : seen) {
    const std::uint64_t age = t > now ? 0 : now - t;
    if (age < kConnectedPeerSeconds) ++n;
  }
  return n;
}

JsonValue block_summary(const Block& block, std::string_view id) {
  JsonValue out = JsonValue::object();
  out.set("difficulty", block.difficulty);
  out.set("height", block.height);
  out.set("id", id);
  out.set("reward_atoms", block.reward);
  out.set("timestamp", block.timestamp);
  out.set("transactions", static_cast<std::uint64_t>(block.transactions.size()));
  return out;
}

JsonValue collect_recent_summaries(const SharedChain& chain, std::size_t count) {
  JsonValue out = JsonValue::array();
  for (std::size_t i = chain.size(); i > 0 && chain.size() - i < count; --i) {
    out.push(block_summary(chain[i - 1], chain.id(i - 1)));
  }
  return out;
}

JsonValue account_info(const NodeView& view, std::string_view address) {
  const ChainState& cs = view.chain_state;
  std::uint64_t balance = 0, nonce = 0, locked = 0;
  if (const TransparentAccount* account = cs.accounts.find(std::string(address))) {
    balance = account->balance;
    nonce = account->nonce;
  }
  for (const auto& [height, payouts] : cs.pending_payouts) {
    for (const PendingPayout& p : payouts) {
      if (p.address == address) locked += p.amount;
    }
  }
  JsonValue out = JsonValue::object();
  out.set("address", address);
  out.set("balance_atoms", balance);
  out.set("locked_atoms", locked);
  out.set("nonce", nonce);
  out.set("privacy", "transparent funding account only; shielded balance is computed locally");
  return out;
}

}  // namespace zuv::node
