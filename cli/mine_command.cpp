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

using Clock = std::chrono::steady_clock;

// The node's tip; nothing when its status cannot be read or names no tip.
std::optional<std::string> node_tip(net::NodeClient& node) {
  auto status = node.status();
  if (!status) return std::nullopt;
  const JsonValue* tip = status->find("tip");
  if (tip == nullptr || tip->as_string() == nullptr) return std::nullopt;
  return *tip->as_string();
}

// True when the last request's connection was reset or closed by the node
// before any byte of an answer.
bool dropped(const net::NodeClient& node) { return node.last_send_failure() == net::SendFailure::dropped; }

// The pauses of one run of requests made again, timed from its first request.
class Pauses {
 public:
  explicit Pauses(const BlockRetry& retry) : longest_(retry.longest_pause), next_(retry.first_pause) {}

  // Sleeps the next pause, unless it would end `window` or later after the
  // first request; false then.
  bool wait_within(std::chrono::milliseconds window) {
    if (Clock::now() - start_ + next_ >= window) return false;
    std::this_thread::sleep_for(next_);
    next_ = std::min(next_ * 2, longest_);
    return true;
  }

 private:
  const Clock::time_point start_ = Clock::now();
  const std::chrono::milliseconds longest_;
  std::chrono::milliseconds next_;
};

// Whether the node holds the block with id `id`: its tip (`tip`, read just
// before, if it could be) is the block, or its chain has it at the block's
// height. False when that cannot be read.
bool node_holds(net::NodeClient& node, const Block& block, const std::string& id,
                const std::optional<std::string>& tip) {
  if (tip && *tip == id) return true;
  if (tip && *tip == block.parent) return false;
  auto chain = node.chain();
  return chain && block.height < chain->size() && block_id((*chain)[block.height]) == id;
}

// Posts a found block and counts the node's answer.
Result<void> post_block(net::NodeClient& node, const Block& block, const BlockRetry& retry,
                        const AskingAgain& asking_again, Totals& totals) {
  auto accepted = post_found_block(node, block, retry, asking_again);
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

Result<bool> post_found_block(net::NodeClient& node, const Block& block, const BlockRetry& retry,
                              const AskingAgain& asking_again) {
  using Answer = net::NodeClient::BlockAnswer;
  Pauses pauses(retry);
  std::optional<std::string> id;
  // Set once a post went unanswered: the node may have taken that one.
  bool unanswered = false;
  for (;;) {
    auto answer = node.post_block_answer(block);
    if (answer && *answer == Answer::accepted) return true;
    if (!answer && !dropped(node)) return fail(answer.error());
    if (!id) id = block_id(block);
    if (answer && *answer == Answer::not_accepted) {
      // A post made again is refused when an unanswered one was taken.
      return unanswered && node_holds(node, block, *id, node_tip(node));
    }
    if (answer) {
      // Busy: the block is worth as much as before while the tip is its parent.
      if (!pauses.wait_within(retry.fresh_for)) return unanswered && node_holds(node, block, *id, node_tip(node));
    } else {
      if (!unanswered && asking_again) asking_again(answer.error());
      unanswered = true;
      if (!pauses.wait_within(retry.retry_for)) return fail(answer.error());
    }
    const auto tip = node_tip(node);
    if (!tip) continue;  // the next post tells
    if (*tip == *id) return true;  // an earlier post was taken and its answer lost
    if (*tip != block.parent) return unanswered && node_holds(node, block, *id, tip);
  }
}

Result<Block> fetch_template(net::NodeClient& node, std::string_view miner, const BlockRetry& retry,
                             const AskingAgain& asking_again) {
  Pauses pauses(retry);
  bool told = false;
  for (;;) {
    auto block = node.block_template(miner);
    if (block) return block;
    if (node.last_status() != 503 && !dropped(node)) return block;
    if (!told && asking_again) asking_again(block.error());
    told = true;
    if (!pauses.wait_within(retry.retry_for)) return block;
  }
}

Result<void> run_mine(const Mine& mine, const MinerTiming& timing) {
  if (auto ok = net::check_node_url(mine.node); !ok) return fail(ok.error());
  if (auto ok = parse_transparent_address_v2(mine.address); !ok) return fail(ok.error());
  if (mine.threads < 1 || mine.threads > 16 || mine.cpu_percent < 1 || mine.cpu_percent > 100)
    return fail("threads 1..16; CPU 1..100 per worker");
  auto node = net::NodeClient::create(mine.node, mine.token, {.timeout = timing.request_timeout});
  if (!node) return fail(node.error());
  const AskingAgain asking_again = [](const Error& e) {
    const std::string line = e.message + "; asking again\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };

  Totals totals;
  auto done = [&] { return mine.blocks != 0 && totals.accepted >= mine.blocks; };
  while (!done()) {
    auto block_template = fetch_template(*node, mine.address, timing.retry, asking_again);
    if (!block_template) return fail(block_template.error());

    std::atomic<bool> found{false};
    std::atomic<std::uint64_t> hashes{0};
    const MonotonicTime t0 = std::chrono::steady_clock::now();
    const auto block = run_mining_workers(*block_template, mine.threads, t0, found, hashes, mine.cpu_percent);
    if (block) {
      if (auto posted = post_block(*node, *block, timing.retry, asking_again, totals); !posted) return posted;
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
