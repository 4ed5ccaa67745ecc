#pragma once
#include <chrono>
#include <functional>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/miner.hpp"
#include "common/error.hpp"
#include "core/records/records.hpp"
#include "net/node_client.hpp"

namespace zuv::cli {

// `zuv-private mine`: checks, then rounds until `blocks` were accepted (never
// when it is 0). Prints one statistics line per round.
Result<void> run_mine(const Mine& mine);

// How a found block is posted to a node that answers 503 (busy, it could not
// take the block now) or cannot be reached (the connection was refused,
// reset or timed out before an answer): again, after a pause that doubles
// from `first_pause` up to `longest_pause`, for as long as the block's
// template is fresh. The template is stale once the node's tip (GET
// /status) is no longer the block's parent, when the node could only refuse
// the block, or once `fresh_for` has passed since the first post, the age at
// which the workers give up a template too. A tip that is the block itself
// means a post whose answer was lost was taken. A template request that
// cannot reach the node is made again after the same pauses, until the node
// answers.
struct BlockRetry {
  std::chrono::milliseconds first_pause{250};
  std::chrono::milliseconds longest_pause{2'000};
  std::chrono::milliseconds fresh_for{std::chrono::seconds(kRoundSeconds)};
};

// Each request of the command gives up after this long without an answer
// (and counts as one that could not reach the node).
inline constexpr std::chrono::seconds kMinerRequestTimeout{10};

// Posts a found block: true when the node accepted it, false when it did not
// or the template went stale while the node was busy or out of reach. A post
// that fails otherwise (a reply that is not JSON, a URL that cannot be used)
// is the error; a status request that fails only leaves the question of the
// tip open, and the next post tells.
Result<bool> post_found_block(net::NodeClient& node, const Block& block, const BlockRetry& retry = {});

// GET /template for `miner`, made again after the pauses of `retry` while
// the node cannot be reached; `on_unreachable` hears of the first failure
// of each run of them. Any other failure is the error.
Result<Block> fetch_template(net::NodeClient& node, std::string_view miner, const BlockRetry& retry,
                             const std::function<void(const Error&)>& on_unreachable);

}  // namespace zuv::cli
