#pragma once
// Pulling from peers: every 2 seconds each configured peer is asked for its
// status; a different tip brings its whole chain to the fork choice, then its
// mempool is offered to ours and the peer's time of success is recorded.
// A peer chain is downloaded and replayed without the state lock; the lock
// is taken only to compare the result with the chain of that moment and to
// commit it. The offered transactions are checked like posted ones: their
// signatures and proofs with no lock held, a body refused before refused
// again from memory.
//
// Every request carries the node's own token, so it goes out only on a
// connection whose far end is a socket of the node's own user or of root
// (peer_listener.hpp); any other ends the visit as a failed one, and the
// loop says so on standard error once: again only when the reason changes,
// or after a visit whose connections passed the check.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "core/consensus/chain_state.hpp"
#include "core/records/records.hpp"
#include "node/node_state.hpp"
#include "net/node_client.hpp"

namespace zuv::node {

class PeerSync {
 public:
  // One client per configured peer; fails when one cannot be set up.
  static Result<PeerSync> create(NodeContext context);
  // The same with the check each connection must pass before a request
  // goes out on it (the peer loop's is check_peer_listener for the node's
  // own user).
  static Result<PeerSync> create(NodeContext context, net::ConnectionCheck check);

  // One visit of the peer at `index` of the context's list; an error ends the
  // visit and leaves `peer_seen` as it was.
  Result<void> visit(std::size_t index);
  // One visit of every peer, in order; failures are dropped.
  void pass();

 private:
  // The peer tip and work last brought to the fork choice.
  struct Examined {
    std::string tip;
    std::string work;
  };
  // What the connection check said during the visit under way.
  struct CheckSeen {
    bool passed = false;
    std::optional<std::string> refused;  // the last refusal's reason
  };
  PeerSync(NodeContext context, std::vector<net::NodeClient> clients,
           std::vector<std::shared_ptr<CheckSeen>> checks);
  Result<void> visit_peer(std::size_t index);
  Result<void> examine_chain(net::NodeClient& peer);
  Result<void> offer_pulled(std::vector<Transaction> pulled);
  void tell_refusal(std::size_t index);

  NodeContext context_;
  std::vector<net::NodeClient> clients_;  // one per entry of the context's peer list
  std::vector<std::shared_ptr<CheckSeen>> checks_;  // by the same index
  std::map<std::string, Examined> examined_;  // by peer URL as configured
  std::map<std::string, std::string> told_;   // by peer URL: the refusal said last
};

// Passes every 2 seconds until `stop` is requested; the first starts at once.
// Returns at once, after a line on standard error, if no client can be made.
void peer_sync_loop(NodeContext context, std::stop_token stop);

// The loop on its own thread; the thread stops and joins when destroyed.
std::jthread start_peer_sync(NodeContext context);

}  // namespace zuv::node
