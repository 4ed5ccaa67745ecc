#pragma once
// The node's ten routes and their access rules. Open: /, /explorer,
// /status, /blocks, /account/{address}. Bearer token: /chain, /mempool,
// /template/{miner}, POST /transactions, POST /blocks. On the POST routes
// the body is read before the token is checked.
#include <cstdint>
#include <memory>

#include "common/error.hpp"
#include "core/json/json_value.hpp"
#include "node/http_server.hpp"
#include "node/node_state.hpp"

namespace zuv::node {

Reply json_reply(const JsonValue& value, unsigned status = 200);
// 400 {"error": the outermost message}; causes are not shown.
Reply error_reply(const Error& error);
// 401 {"error":"unauthorized"}
Reply unauthorized_reply();

std::shared_ptr<Router> build_node_router(const NodeContext& context);

// How many proof-of-work hashes the process has computed for posted blocks
// (a body whose difficulty is out of range gets none), for tests and
// benchmarks.
std::uint64_t posted_block_proof_of_work_hashes();

}  // namespace zuv::node
