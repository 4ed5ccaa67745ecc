#include "cli/mine_command.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include "cli/dispatch.hpp"
#include "cli/miner.hpp"
#include "common/checked.hpp"
#include "core/consensus/block_id.hpp"
#include "core/encoding/transparent_address.hpp"
#include "net/node_client.hpp"
#include "net/node_url.hpp"

namespace zuv::cli {
namespace {

struct Totals {
  std::uint64_t accepted = 0;
  std::int32_t rejected = 0;
  std::uint64_t accepted_reward_atoms = 0;
};

// The node's tip; nothing when its status cannot be read or names no tip.
std::optional<std::string> node_tip(net::NodeClient& node) {
  auto status = node.status();
  if (!status) return std::nullopt;
  const JsonValue* tip = status->find("tip");
  if (tip == nullptr || tip->as_string() == nullptr) return std::nullopt;
  return *tip->as_string();
}

// Posts a found block and counts the node's answer.
Result<void> post_block(net::NodeClient& node, const Block& block, Totals& totals) {
  auto accepted = post_found_block(node, block);
  if (!accepted) return fail(accepted.error());
  if (!*accepted) {
    ++totals.rejected;
    return {};
  }
  ++totals.accepted;
  auto fees = sum_block_fees(block);
  if (!fees) return fail(fees.error());
  const auto with_reward = checked_add(totals.accepted_reward_atoms, block.reward);
  if (!with_reward) return fail("reward statistics overflow");
  totals.accepted_reward_atoms = *with_reward;
  const auto with_fees = checked_add(totals.accepted_reward_atoms, *fees);
  if (!with_fees) return fail("reward statistics overflow");
  totals.accepted_reward_atoms = *with_fees;
  return {};
}

}  // namespace

Result<bool> post_found_block(net::NodeClient& node, const Block& block, const BlockRetry& retry) {
  using Answer = net::NodeClient::BlockAnswer;
  const auto first_post = std::chrono::steady_clock::now();
  auto pause = retry.first_pause;
  std::optional<std::string> id;
  for (;;) {
    auto answer = node.post_block_answer(block);
    if (!answer && !net::is_connection_failure(answer.error())) return fail(answer.error());
    if (answer && *answer != Answer::busy) return *answer == Answer::accepted;
    // Busy or out of reach: the block is worth as much as before while the
    // tip is its parent.
    if (std::chrono::steady_clock::now() - first_post + pause >= retry.fresh_for) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, retry.longest_pause);
    const auto tip = node_tip(node);
    if (!tip) continue;
    if (!id) id = block_id(block);
    if (*tip == *id) return true;  // an earlier post was taken and its answer lost
    if (*tip != block.parent) return false;
  }
}

Result<Block> fetch_template(net::NodeClient& node, std::string_view miner, const BlockRetry& retry,
                             const std::function<void(const Error&)>& on_unreachable) {
  auto pause = retry.first_pause;
  bool told = false;
  for (;;) {
    auto block = node.block_template(miner);
    if (block || !net::is_connection_failure(block.error())) return block;
    if (!told) on_unreachable(block.error());
    told = true;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, retry.longest_pause);
  }
}

Result<void> run_mine(const Mine& mine) {
  if (auto ok = net::check_node_url(mine.node); !ok) return fail(ok.error());
  if (auto ok = parse_transparent_address_v2(mine.address); !ok) return fail(ok.error());
  if (mine.threads < 1 || mine.threads > 16 || mine.cpu_percent < 1 || mine.cpu_percent > 100)
    return fail("threads 1..16; CPU 1..100 per worker");
  auto node = net::NodeClient::create(mine.node, mine.token, {.timeout = kMinerRequestTimeout});
  if (!node) return fail(node.error());
  const auto unreachable = [](const Error& e) {
    const std::string line = "node unreachable (" + e.message + "); asking again\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };

  Totals totals;
  auto done = [&] { return mine.blocks != 0 && totals.accepted >= mine.blocks; };
  while (!done()) {
    auto block_template = fetch_template(*node, mine.address, BlockRetry{}, unreachable);
    if (!block_template) return fail(block_template.error());

    std::atomic<bool> found{false};
    std::atomic<std::uint64_t> hashes{0};
    const MonotonicTime t0 = std::chrono::steady_clock::now();
    const auto block = run_mining_workers(*block_template, mine.threads, t0, found, hashes, mine.cpu_percent);
    if (block) {
      if (auto posted = post_block(*node, *block, totals); !posted) return posted;
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double rate = seconds > 0 ? static_cast<double>(hashes.load()) / seconds : 0.0;
    if (auto printed =
            write_stdout(mining_stats_line(rate, totals.accepted, totals.rejected, totals.accepted_reward_atoms));
        !printed)
      return printed;

    if (mine.interval != 0 && !done()) std::this_thread::sleep_for(std::chrono::seconds(mine.interval));
  }
  return {};
}

}  // namespace zuv::cli
