#pragma once
#include <chrono>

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
// take the block now): again, after a pause that doubles from `first_pause`
// up to `longest_pause`, for as long as the block's template is fresh. The
// template is stale once the node's tip (GET /status) is no longer the
// block's parent, when the node could only refuse the block, or once
// `fresh_for` has passed since the first post, the age at which the workers
// give up a template too.
struct BlockRetry {
  std::chrono::milliseconds first_pause{250};
  std::chrono::milliseconds longest_pause{2'000};
  std::chrono::milliseconds fresh_for{std::chrono::seconds(kRoundSeconds)};
};

// Posts a found block: true when the node accepted it, false when it did not
// or the template went stale while the node was busy. A post that cannot be
// sent is the error; a status request that fails only leaves the question of
// the tip open, and the next post tells.
Result<bool> post_found_block(net::NodeClient& node, const Block& block, const BlockRetry& retry = {});

}  // namespace zuv::cli
