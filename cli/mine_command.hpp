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

// What `mine` asks again, and for how long. A pause comes before each
// request made again; it doubles from `first_pause` up to `longest_pause`.
//  - A busy node (503): a template request is made again for at most
//    `retry_for` since the first; a found block is posted again for as long
//    as its template is fresh: the node's tip (GET /status) is still the
//    block's parent and less than `fresh_for` has passed since the first
//    post, the age at which the workers give up a template too. A block
//    whose template went stale counts as not accepted.
//  - A connection the node reset or closed before any byte of an answer (as
//    a crowded node does to make room): the template request or the post is
//    made again, for at most `retry_for` since the first, then its error
//    ends the command. A post made again can find the block taken already:
//    when the node's tip is the block, or its chain holds it at its height,
//    the block was accepted, whatever a later post is answered.
// Every other failure of a template request or a post (nothing listening,
// the request's time-out, a refusal status of a template request, a reply
// that is not what was asked for) is the error at once.
struct BlockRetry {
  std::chrono::milliseconds first_pause{250};
  std::chrono::milliseconds longest_pause{2'000};
  std::chrono::milliseconds fresh_for{std::chrono::seconds(kRoundSeconds)};
  std::chrono::milliseconds retry_for{std::chrono::seconds(30)};
};

// Each request of the command gives up after this long in all.
inline constexpr std::chrono::seconds kMinerRequestTimeout{120};

// The waits of the command; the program keeps these defaults, tests shorten them.
struct MinerTiming {
  std::chrono::milliseconds request_timeout{kMinerRequestTimeout};
  BlockRetry retry{};
};

// Hears of the first failure of a run of requests made again.
using AskingAgain = std::function<void(const Error&)>;

// `zuv-private mine`: checks, then rounds until `blocks` were accepted (never
// when it is 0). Prints one statistics line per round.
Result<void> run_mine(const Mine& mine, const MinerTiming& timing = {});

// Posts a found block: true when the node accepted it, false when it did not
// or the template went stale while the node was busy. A post that fails
// otherwise is the error; a status or chain request that fails only leaves
// the question of the tip open, and the next post tells.
Result<bool> post_found_block(net::NodeClient& node, const Block& block, const BlockRetry& retry = {},
                              const AskingAgain& asking_again = {});

// GET /template for `miner`, made again as `retry` says while the node is
// busy or drops the connection; any other failure is the error.
Result<Block> fetch_template(net::NodeClient& node, std::string_view miner, const BlockRetry& retry = {},
                             const AskingAgain& asking_again = {});

}  // namespace zuv::cli
