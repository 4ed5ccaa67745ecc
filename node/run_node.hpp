#pragma once
// The node's start-up and whole life: refuse an unsafe configuration, open
// the store, build the shared context, start the peer loop, bind, print the
// banner and serve until the process ends.
#include <boost/asio/ip/tcp.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/secret.hpp"
#include "node/http_server.hpp"
#include "node/node_state.hpp"

namespace zuv::node {

struct NodeOptions {
  std::filesystem::path db = "data/private-node.db";
  boost::asio::ip::tcp::endpoint bind{boost::asio::ip::make_address_v4("127.0.0.1"), 18880};
  SecretBytes token;
  std::vector<std::string> peers;  // as written, in command-line order
};

// A node that is serving on its own threads.
struct RunningNode {
  NodeContext context;
  std::unique_ptr<HttpServer> server;
  boost::asio::ip::tcp::endpoint local;  // the bound address (the real port when 0 was asked)
  std::jthread peer_loop;                // asked to stop and joined first when the node goes away
};

// Every start-up step up to serving; the banner goes to `banner_out`.
Result<RunningNode> start_node(const NodeOptions& options, std::FILE* banner_out = stdout,
                               ServerOptions server_options = {});

// Starts the node and serves until the process ends. Returns only with an
// error: a refused start, or serving that ended.
Result<void> run_node(const NodeOptions& options);

}  // namespace zuv::node
