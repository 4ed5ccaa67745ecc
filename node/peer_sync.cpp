#include "node/peer_sync.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include "common/constants.hpp"
#include "common/parallel.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/chain.hpp"
#include "core/consensus/transaction_id.hpp"
#include "node/peer_listener.hpp"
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

PeerSync::PeerSync(NodeContext context, std::vector<net::NodeClient> clients,
                   std::vector<std::shared_ptr<CheckSeen>> checks)
    : context_(std::move(context)), clients_(std::move(clients)), checks_(std::move(checks)) {}

Result<PeerSync> PeerSync::create(NodeContext context) {
  const std::uint32_t user = own_user();
  return create(std::move(context), [user](const net::ConnectionEnds& ends) { return check_peer_listener(ends, user); });
}

Result<PeerSync> PeerSync::create(NodeContext context, net::ConnectionCheck check) {
  std::vector<net::NodeClient> clients;
  std::vector<std::shared_ptr<CheckSeen>> checks;
  for (const std::string& peer : *context.peers) {
    auto seen = std::make_shared<CheckSeen>();
    auto recorded = [seen, check](const net::ConnectionEnds& ends) -> Result<void> {
      auto verdict = check(ends);
      if (verdict) {
        seen->passed = true;
      } else {
        seen->refused = verdict.error().message;
      }
      return verdict;
    };
    auto client =
        net::NodeClient::create(peer, context.token->view(), {.timeout = kPeerTimeout, .check_connection = recorded});
    if (!client) return fail(client.error());
    clients.push_back(std::move(*client));
    checks.push_back(std::move(seen));
  }
  return PeerSync(std::move(context), std::move(clients), std::move(checks));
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
  *checks_.at(index) = CheckSeen{};
  auto visited = visit_peer(index);
  tell_refusal(index);
  return visited;
}

// A peer whose listener failed the check is named once for that reason: a
// pass every 2 seconds must not fill standard error. It is named again when
// the reason changes, or when it comes back after a visit whose connections
// all passed.
void PeerSync::tell_refusal(std::size_t index) {
  const CheckSeen& seen = *checks_[index];
  const std::string& peer = clients_[index].url();
  if (seen.refused) {
    auto [told, fresh] = told_.try_emplace(peer, *seen.refused);
    if (!fresh && told->second == *seen.refused) return;
    told->second = *seen.refused;
    std::fprintf(stderr, "peer %s skipped, no token sent: %s\n", peer.c_str(), seen.refused->c_str());
  } else if (seen.passed) {
    told_.erase(peer);
  }
}

// Only a copy of the pool is taken under the lock. On it, with no lock held,
// the rules that come before the stateless check pick the offers that get
// that far (each taken to pass, so that an offer may build on one before
// it): one they refuse costs no verifier run. Then the check (signatures,
// proofs) runs, still without the lock, so that a peer offering costly
// refusals never holds up a block or a post; only the offers it passed are
// admitted, under the lock, meeting every rule anew.
Result<void> PeerSync::offer_pulled(std::vector<Transaction> pulled) {
  std::vector<std::string> ids;
  ids.reserve(pulled.size());
  for (const Transaction& t : pulled) ids.push_back(transaction_id(t));
  Mempool trial;
  TransactionCheck check;
  {
    auto state = context_.state->lock();
    if (!state) return fail(poisoned());
    trial = (*state)->mempool;  // cheap: the pool's state shares structure
    check = (*state)->check;
  }
  // On this thread alone: a peer's offers (64 proofs every pass, maybe all
  // bad) must not take every processor from the requests and blocks the
  // node serves meanwhile.
  TransactionVerdicts verdicts;
  run_serially([&] {
    const std::vector<bool> wanted = offers_reaching_check(trial, pulled, ids);
    verdicts = check_offered_transactions(pulled, wanted, check, *context_.refused);
  });
  if (std::none_of(verdicts.begin(), verdicts.end(), [](const auto& v) { return v && *v; })) return {};
  auto state = context_.state->lock();
  if (!state) return fail(poisoned());
  offer_checked_to_mempool(**state, std::move(pulled), std::move(ids), verdicts);
  return {};
}

Result<void> PeerSync::visit_peer(std::size_t index) {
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
  if (auto offered = offer_pulled(std::move(*pulled)); !offered) return offered;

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
