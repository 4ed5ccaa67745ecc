#pragma once
// The open views of a node: the status report, the newest block summaries
// and one transparent account, each computed from a published view.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json_value.hpp"
#include "core/records/records.hpp"
#include "node/node_state.hpp"

namespace zuv::node {

inline constexpr std::size_t kRecentBlockCount = 30;
inline constexpr std::uint64_t kConnectedPeerSeconds = 15;

// The node clock: whole seconds since 1970, 0 for a clock set before it.
std::uint64_t unix_now();

// The status report without the two peer counts.
JsonValue node_status(const NodeView& view);

// The report of `view` split around the two peer counts; built once per
// view (NodeView::replies).
StatusText status_text(const NodeView& view);

// The whole report's bytes, the same as node_status with the two peer counts
// set and dumped.
std::string status_body(const StatusText& text, std::uint64_t configured_peers, std::uint64_t connected_peers);

// Entries of `seen` whose time is less than 15 seconds before `now` (a time
// after `now` counts as now).
std::uint64_t count_connected_peers(const std::map<std::string, std::uint64_t>& seen, std::uint64_t now);

// `id` is the block's id (the chain keeps it).
JsonValue block_summary(const Block& block, std::string_view id);

// Newest first, at most `count`.
JsonValue collect_recent_summaries(const SharedChain& chain, std::size_t count);

// The public side of one account; `address` must already be a valid address.
JsonValue account_info(const NodeView& view, std::string_view address);

}  // namespace zuv::node
