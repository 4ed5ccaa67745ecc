#include "node/peer_sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "common/tests/temp_dir.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/genesis.hpp"
#include "core/consensus/transaction_id.hpp"
#include "core/json/json_writer.hpp"
#include "core/tests/consensus_fixture.hpp"
#include "node/chain_store.hpp"
#include "node/http_server.hpp"
#include "node/routes.hpp"

namespace zuv::node {
namespace {

using zuv::testing::accept_all;
using zuv::testing::empty_root_hex;
using zuv::testing::keypair;
using zuv::testing::mine_next;
using zuv::testing::shield_transaction;

namespace ip = boost::asio::ip;

const std::string kToken = "peer-sync-test-token-0123456789abcdef";

// A node state on its own database holding `blocks` (genesis first).
std::shared_ptr<Guarded<NodeState>> node_with(const std::filesystem::path& db, std::span<const Block> blocks) {
  auto state = open_node_database(db, accept_all);
  EXPECT_TRUE(state.has_value()) << state.error().message;
  for (std::size_t i = 1; i < blocks.size(); ++i) EXPECT_TRUE(submit_block(*state, blocks[i]).has_value()) << i;
  return std::make_shared<Guarded<NodeState>>(std::move(*state));
}

NodeContext context_of(std::shared_ptr<Guarded<NodeState>> state, std::vector<std::string> peers) {
  std::shared_ptr<const PublishedView> view = state->lock_or_throw()->published;
  return NodeContext{std::move(state), std::make_shared<const SecretBytes>(std::string_view(kToken)),
                     std::make_shared<const std::vector<std::string>>(std::move(peers)), std::make_shared<PeerSeen>(),
                     std::move(view)};
}

// A server on a free loopback port; stops when destroyed.
struct Served {
  explicit Served(std::shared_ptr<const Router> router) : server(std::move(router)) {
    auto bound = server.bind(ip::tcp::endpoint(ip::make_address_v4("127.0.0.1"), 0));
    EXPECT_TRUE(bound.has_value());
    if (bound) url = "http://127.0.0.1:" + std::to_string(bound->port());
    server.start();
  }
  HttpServer server;
  std::string url;
};

std::vector<std::string> pool_ids(Guarded<NodeState>& state) {
  auto s = state.lock_or_throw();
  std::vector<std::string> ids;
  for (const auto& t : s->mempool) ids.push_back(transaction_id(t));
  return ids;
}

std::string tip_of(Guarded<NodeState>& state) { return block_id(state.lock_or_throw()->chain.back()); }

// Blocks 0 to 12 mined to one key; its first payout matures with block 11,
// so shielding transactions of that key fit on top.
class PeerSyncTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = new std::vector<Block>{genesis_block()};
    for (int h = 1; h <= 12; ++h) base_->push_back(mine_next(*base_, keypair(1).address));
  }
  static void TearDownTestSuite() { delete base_; }
  static Transaction shield(std::uint64_t nonce, std::uint64_t tag) {
    return shield_transaction(keypair(1), nonce, 1000, 5, tag, empty_root_hex());
  }
  static std::vector<Block>* base_;
  TempDir dir_;
};
std::vector<Block>* PeerSyncTest::base_ = nullptr;

// Our block 13 holds a transaction; the peer's longer branch does not. On
// the switch the transaction is back in our pool, and the peer is counted.
TEST_F(PeerSyncTest, LongerPeerBranchWinsAndAbandonedTransactionsReturn) {
  std::vector<Block> ours = *base_;
  const Transaction moved = shield(0, 7);
  ours.push_back(mine_next(ours, keypair(2).address, {moved}));
  std::vector<Block> theirs = *base_;
  theirs.push_back(mine_next(theirs, keypair(3).address));
  theirs.push_back(mine_next(theirs, keypair(3).address));

  auto peer_state = node_with(dir_.path() / "peer.db", theirs);
  Served peer(build_node_router(context_of(peer_state, {})));
  auto local = node_with(dir_.path() / "local.db", ours);
  ASSERT_TRUE(pool_ids(*local).empty());
  NodeContext ctx = context_of(local, {peer.url});
  auto sync = PeerSync::create(ctx);
  ASSERT_TRUE(sync.has_value());

  ASSERT_TRUE(sync->visit(0).has_value());
  EXPECT_EQ(tip_of(*local), block_id(theirs.back()));
  EXPECT_EQ(pool_ids(*local), std::vector<std::string>{transaction_id(moved)});
  std::lock_guard lock(ctx.peer_seen->mutex);
  EXPECT_EQ(ctx.peer_seen->times.count(peer.url), 1u);
}

// Shows whether the state lock is free while a transaction check runs: the
// check calls hold_check(), which waits (at most 5 s) until the test thread
// has taken the lock; time_the_lock() waits for that check, takes the lock,
// and gives how long taking it took, or nothing when no check came within
// 30 s.
class LockProbe {
 public:
  void hold_check() {
    std::unique_lock l(mutex_);
    checking_ = true;
    changed_.notify_all();
    changed_.wait_for(l, std::chrono::seconds(5), [&] { return lock_taken_; });
  }
  template <class State>
  std::optional<std::chrono::steady_clock::duration> time_the_lock(State& state) {
    {
      std::unique_lock l(mutex_);
      if (!changed_.wait_for(l, std::chrono::seconds(30), [&] { return checking_; })) return std::nullopt;
    }
    const auto t0 = std::chrono::steady_clock::now();
    { auto s = state.lock_or_throw(); }
    const auto waited = std::chrono::steady_clock::now() - t0;
    {
      std::lock_guard l(mutex_);
      lock_taken_ = true;
    }
    changed_.notify_all();
    return waited;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool checking_ = false, lock_taken_ = false;
};

// While a peer chain is being replayed the state lock stays free: the first
// transaction check of the replay waits until another thread has taken the
// lock (or gives up after a few seconds, and the test fails).
TEST_F(PeerSyncTest, PeerChainIsReplayedWithoutTheStateLock) {
  std::vector<Block> theirs = *base_;
  theirs.push_back(mine_next(theirs, keypair(3).address, {shield(0, 11)}));
  auto peer_state = node_with(dir_.path() / "peer.db", theirs);
  Served peer(build_node_router(context_of(peer_state, {})));
  auto local = node_with(dir_.path() / "local.db", *base_);

  LockProbe probe;
  std::atomic<bool> armed{true};
  local->lock_or_throw()->check = [&](const Transaction&) -> Result<void> {
    if (armed.exchange(false)) probe.hold_check();
    return {};
  };
  NodeContext ctx = context_of(local, {peer.url});
  auto sync = PeerSync::create(ctx);
  ASSERT_TRUE(sync.has_value());
  std::thread visitor([&] { EXPECT_TRUE(sync->visit(0).has_value()); });
  const auto waited = probe.time_the_lock(*local);
  visitor.join();
  ASSERT_TRUE(waited.has_value()) << "the check never ran";
  EXPECT_LT(*waited, std::chrono::seconds(2));
  EXPECT_EQ(tip_of(*local), block_id(theirs.back()));
}

// A fake peer that answers its status as given and counts /chain requests.
struct FakePeer {
  std::string network;
  std::string tip;
  std::string chain_json = "[]";
  std::string mempool_json = "[]";
  std::atomic<int> chain_requests{0};

  std::shared_ptr<Router> router() {
    auto r = std::make_shared<Router>();
    const auto json = [](std::string body) { return Reply{200, "application/json", std::move(body), {}}; };
    r->add({http::verb::get, "/status", BodyUse::none, [this, json](const RequestView&) -> Outcome {
              JsonValue status = JsonValue::object();
              status.set("network", network).set("tip", tip).set("chain_work", "1");
              return json(status.dump());
            }});
    r->add({http::verb::get, "/chain", BodyUse::none, [this, json](const RequestView&) -> Outcome {
              ++chain_requests;
              return json(chain_json);
            }});
    r->add({http::verb::get, "/mempool", BodyUse::none,
            [this, json](const RequestView&) -> Outcome { return json(mempool_json); }});
    return r;
  }
};

// A transaction without actions, told apart by its fee.
Transaction cheap_tx(std::uint64_t n) { return zuv::testing::pool_transaction(empty_root_hex(), {}, {}, 0, 1000 + n); }

// Of a pulled pool of 100, only the first 64 are offered: with ten copies of
// one transaction at its head, 1 + 54 are admitted, not 64.
TEST_F(PeerSyncTest, OnlyTheFirst64PulledTransactionsAreOffered) {
  FakePeer fake;
  fake.network = std::string(CHAIN_NETWORK);
  fake.tip = block_id(base_->front());
  std::string pool = "[";
  for (int i = 0; i < 100; ++i) {
    if (i > 0) pool += ",";
    write_transaction_json(pool, cheap_tx(i < 10 ? 0 : i));
  }
  fake.mempool_json = pool + "]";
  Served peer(fake.router());
  auto local = node_with(dir_.path() / "local.db", std::span(*base_).first(1));
  auto sync = PeerSync::create(context_of(local, {peer.url}));
  ASSERT_TRUE(sync.has_value());
  ASSERT_TRUE(sync->visit(0).has_value());
  const auto ids = pool_ids(*local);
  ASSERT_EQ(ids.size(), 55u);
  EXPECT_EQ(ids.front(), transaction_id(cheap_tx(0)));
  EXPECT_EQ(ids.back(), transaction_id(cheap_tx(63)));
  EXPECT_EQ(fake.chain_requests.load(), 0);
}

TEST_F(PeerSyncTest, VisitsOfFakePeers) {
  const std::vector<Block> ours(base_->begin(), base_->begin() + 3);
  const std::vector<Block> shorter(base_->begin(), base_->begin() + 2);
  std::string shorter_json;
  write_block_list_json(shorter_json, shorter);
  const std::string our_tip = block_id(ours.back());
  struct Case {
    const char* why;
    std::string network;
    std::string tip;
    std::string chain_json;
    bool ok;
    int chain_requests_after_two_visits;
  } cases[] = {
      {"same tip: no chain request", std::string(CHAIN_NETWORK), our_tip, "[]", true, 0},
      {"another network", "zuv-shielded-devnet-1", our_tip, "[]", false, 0},
      {"less work: examined once, kept", std::string(CHAIN_NETWORK), block_id(shorter.back()), shorter_json, true, 1},
      {"a chain that does not replay", std::string(CHAIN_NETWORK), "ff", "[]", false, 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    FakePeer fake;
    fake.network = c.network;
    fake.tip = c.tip;
    fake.chain_json = c.chain_json;
    Served peer(fake.router());
    auto local = node_with(dir.path() / "local.db", ours);
    NodeContext ctx = context_of(local, {peer.url});
    auto sync = PeerSync::create(ctx);
    ASSERT_TRUE(sync.has_value());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(sync->visit(0).has_value(), c.ok);
    EXPECT_EQ(fake.chain_requests.load(), c.chain_requests_after_two_visits);
    EXPECT_EQ(tip_of(*local), our_tip);
    std::lock_guard lock(ctx.peer_seen->mutex);
    EXPECT_EQ(ctx.peer_seen->times.count(peer.url), c.ok ? 1u : 0u);
  }
}

// Lines of `text` that hold `needle`.
int lines_with(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
  return n;
}

// A connection the check refuses ends the visit, nothing recorded, and is
// named on standard error once for its reason: not again on later visits,
// again when the reason changes or after a visit whose connections passed.
TEST_F(PeerSyncTest, ARefusedPeerIsNamedOncePerReason) {
  auto peer_state = node_with(dir_.path() / "peer.db", std::span(*base_).first(1));
  Served peer(build_node_router(context_of(peer_state, {})));
  auto local = node_with(dir_.path() / "local.db", std::span(*base_).first(1));
  NodeContext ctx = context_of(local, {peer.url});
  std::string reason;  // empty: the connection passes
  int checks = 0;
  auto sync = PeerSync::create(ctx, [&](const net::ConnectionEnds&) -> Result<void> {
    ++checks;
    if (reason.empty()) return {};
    return fail(reason);
  });
  ASSERT_TRUE(sync.has_value());
  const std::string line = "peer " + peer.url + " skipped, no token sent: ";
  struct Step {
    std::string reason;
    int lines_after;
  } steps[] = {
      {"reason A", 1}, {"reason A", 1}, {"reason A", 1}, {"", 1},
      {"reason A", 2}, {"reason B", 3}, {"reason B", 3}, {"", 3},
  };
  ::testing::internal::CaptureStderr();
  std::string said;
  bool synced = false;  // a visit that passed completed and was recorded
  for (const Step& step : steps) {
    SCOPED_TRACE(step.reason.empty() ? "passes" : step.reason);
    reason = step.reason;
    const int before = checks;
    const auto visited = sync->visit(0);
    said += ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    EXPECT_GT(checks, before);
    EXPECT_EQ(visited.has_value(), reason.empty());
    if (!reason.empty()) {
      EXPECT_EQ(visited.error().message, reason);
    }
    EXPECT_EQ(lines_with(said, line), step.lines_after) << said;
    synced = synced || reason.empty();
    std::lock_guard lock(ctx.peer_seen->mutex);
    EXPECT_EQ(ctx.peer_seen->times.count(peer.url), synced ? 1u : 0u);
  }
  said += ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines_with(said, line + "reason A\n"), 2) << said;
  EXPECT_EQ(lines_with(said, line + "reason B\n"), 1) << said;
  EXPECT_EQ(lines_with(said, "\n"), 3) << said;
}

// The transactions a peer offers get their stateless check with no lock
// held, and a body refused once is refused again from memory. The check
// stands in for the verifier: it refuses odd fees, and its first run waits
// until another thread has taken the state lock (or gives up after a few
// seconds, and the test fails). Of the 64 offers, four repeat refused ones
// before them and are not checked again; on the second visit nothing is:
// the admitted ones are in the pool, the refused ones remembered.
TEST_F(PeerSyncTest, OfferedTransactionsAreCheckedWithoutTheLockAndRefusalsRemembered) {
  std::vector<Transaction> offered;
  for (int i = 0; i < 60; ++i) offered.push_back(cheap_tx(static_cast<std::uint64_t>(i)));
  for (int i = 0; i < 4; ++i) offered.push_back(cheap_tx(static_cast<std::uint64_t>(2 * i + 1)));
  FakePeer fake;
  fake.network = std::string(CHAIN_NETWORK);
  fake.tip = block_id(base_->front());
  fake.mempool_json = "[";
  for (std::size_t i = 0; i < offered.size(); ++i) {
    if (i > 0) fake.mempool_json += ",";
    write_transaction_json(fake.mempool_json, offered[i]);
  }
  fake.mempool_json += "]";
  Served peer(fake.router());
  auto local = node_with(dir_.path() / "local.db", std::span(*base_).first(1));

  LockProbe probe;
  std::atomic<int> checks{0};
  local->lock_or_throw()->check = [&](const Transaction& t) -> Result<void> {
    if (checks++ == 0) probe.hold_check();
    if (t.fee % 2 == 1) return fail("invalid Halo2 proof");
    return {};
  };
  NodeContext ctx = context_of(local, {peer.url});
  auto sync = PeerSync::create(ctx);
  ASSERT_TRUE(sync.has_value());
  std::thread visitor([&] { EXPECT_TRUE(sync->visit(0).has_value()); });
  const auto waited = probe.time_the_lock(*local);
  visitor.join();
  ASSERT_TRUE(waited.has_value()) << "the check never ran";
  EXPECT_LT(*waited, std::chrono::seconds(2)) << "the offers were checked under the state lock";

  std::vector<std::string> even;
  for (int i = 0; i < 60; i += 2) even.push_back(transaction_id(cheap_tx(static_cast<std::uint64_t>(i))));
  EXPECT_EQ(pool_ids(*local), even);
  EXPECT_EQ(checks.load(), 60);
  EXPECT_EQ(ctx.refused->size(), 30u);
  ASSERT_TRUE(sync->visit(0).has_value());
  EXPECT_EQ(checks.load(), 60) << "a refused body or a pooled transaction was checked again";
  EXPECT_EQ(pool_ids(*local), even);
}

}  // namespace
}  // namespace zuv::node
