#include "node/peer_sync.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include "common/constants.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/chain.hpp"
#include "node/status.hpp"

namespace zuv::node {

namespace {

constexpr auto kPeerTimeout = std::chrono::seconds(30);
constexpr auto kPassInterval = std::chrono::seconds(2);

const std::string* string_member(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  return member == nullptr ? nullptr : member->as_string();
}

Error poisoned() { return Error(kStatePoisoned); }

}  // namespace

PeerSync::PeerSync(NodeContext context, std::vector<net::NodeClient> clients)
    : context_(std::move(context)), clients_(std::move(clients)) {}

Result<PeerSync> PeerSync::create(NodeContext context) {
  std::vector<net::NodeClient> clients;
  for (const std::string& peer : *context.peers) {
    auto client = net::NodeClient::create(peer, context.token->view(), {.timeout = kPeerTimeout});
    if (!client) return fail(client.error());
    clients.push_back(std::move(*client));
  }
  return PeerSync(std::move(context), std::move(clients));
}

// Downloads the peer's chain, replays it with no lock held, then brings it
// to the fork choice against whatever our chain is by then.
Result<void> PeerSync::examine_chain(net::NodeClient& peer) {
  auto downloaded = peer.chain();
  if (!downloaded) return fail(downloaded.error());
  SharedChain chain = SharedChain::from_blocks(std::move(*downloaded));
  if (auto fits = check_peer_snapshot_size(chain); !fits) return fits;
  TransactionCheck check;
  {
    auto state = context_.state->lock();
    if (!state) return fail(poisoned());
    check = (*state)->check;
  }
  auto replayed = replay_chain(chain, chain.all_facts(), check);
  if (!replayed) return fail(replayed.error());
  if (chain.empty()) return fail("empty peer chain");
  Examined examined{chain.id(chain.size() - 1), replayed->work.to_string()};
  {
    auto state = context_.state->lock();
    if (!state) return fail(poisoned());
    auto adopted = adopt_replayed_chain(**state, std::move(chain), std::move(*replayed));
    if (!adopted) return fail(adopted.error());
  }
  examined_[peer.url()] = std::move(examined);
  return {};
}

Result<void> PeerSync::visit(std::size_t index) {
  net::NodeClient& client = clients_.at(index);
  const std::string& peer = client.url();
  // Requests go to the peer's origin followed by the route, however the
  // configured text ends.
  auto status = client.status();
  if (!status) return fail(status.error());
  const std::string* network = string_member(*status, "network");
  if (network == nullptr || *network != CHAIN_NETWORK) return fail("peer network mismatch");

  if (context_.state->damaged()) return fail(poisoned());
  const auto view = context_.view->get();
  const std::string& local_tip = view->chain.id(view->chain.size() - 1);
  const std::string* peer_tip = string_member(*status, "tip");
  if (peer_tip == nullptr || *peer_tip != local_tip) {
    // A tip and work already brought to the fork choice give the same answer
    // again: our chain only ever moves to one that beats it.
    const std::string* peer_work = string_member(*status, "chain_work");
    auto seen = examined_.find(peer);
    const bool known = peer_tip != nullptr && peer_work != nullptr && seen != examined_.end() &&
                       seen->second.tip == *peer_tip && seen->second.work == *peer_work;
    if (!known) {
      if (auto r = examine_chain(client); !r) return r;
    }
  }

  auto pulled = client.mempool();
  if (!pulled) return fail(pulled.error());
  if (pulled->size() > kMempoolLimit) pulled->resize(kMempoolLimit);
  {
    auto state = context_.state->lock();
    if (!state) return fail(poisoned());
    offer_to_mempool(**state, std::move(*pulled));
  }

  const std::uint64_t now = unix_now();
  std::lock_guard lock(context_.peer_seen->mutex);
  context_.peer_seen->times[peer] = now;
  return {};
}

void PeerSync::pass() {
  for (std::size_t i = 0; i < context_.peers->size(); ++i) (void)visit(i);
}

void peer_sync_loop(NodeContext context, std::stop_token stop) {
  auto sync = PeerSync::create(std::move(context));
  if (!sync) {
    std::fprintf(stderr, "peer synchronisation disabled: %s\n", sync.error().message.c_str());
    return;
  }
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    sync->pass();
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, kPassInterval, [] { return false; });
  }
}

std::jthread start_peer_sync(NodeContext context) {
  return std::jthread([context = std::move(context)](std::stop_token stop) mutable {
    peer_sync_loop(std::move(context), std::move(stop));
  });
}

}  // namespace zuv::node
