#pragma once
// The node's ten routes and their access rules. Open: /, /explorer,
// /status, /blocks, /account/{address}. Bearer token: /chain, /mempool,
// /template/{miner}, POST /transactions, POST /blocks. On the POST routes
// the body is read before the token is checked.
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

}  // namespace zuv::node
