#include "node/run_node.hpp"

#include "node/chain_store.hpp"
#include "node/peer_sync.hpp"
#include "node/routes.hpp"
#include "node/signals.hpp"
#include "node/startup.hpp"

namespace zuv::node {

Result<RunningNode> start_node(const NodeOptions& options, std::FILE* banner_out, ServerOptions server_options) {
  // Every refusal of the configuration comes before the store is touched.
  if (auto r = check_access_config(options.bind, options.token); !r) return fail(r.error());
  if (auto r = check_peers(options.peers); !r) return fail(r.error());
  auto state = open_node_database(options.db);
  if (!state) return fail(state.error());

  RunningNode node;
  node.context = make_node_context(std::move(*state), options.token, options.peers);
  if (!server_options.authenticated) {
    server_options.authenticated = [token = node.context.token](const HttpRequest& request) {
      return bearer_token_matches(request, *token);
    };
  }
  node.server = std::make_unique<HttpServer>(build_node_router(node.context), server_options);
  // The peer loop starts before the listener exists.
  node.peer_loop = start_peer_sync(node.context);

  auto bound = node.server->bind(options.bind);
  if (!bound) return fail(bound.error());
  node.local = *bound;
  if (banner_out != nullptr) {
    std::fprintf(banner_out, "%s\n", banner_line(options.bind).c_str());
    std::fflush(banner_out);
  }
  node.server->start();
  return node;
}

Result<void> run_node(const NodeOptions& options) {
  ignore_broken_pipe();
  auto node = start_node(options);
  if (!node) return fail(node.error());
  node->server->wait();
  return fail("node server stopped");
}

}  // namespace zuv::node
