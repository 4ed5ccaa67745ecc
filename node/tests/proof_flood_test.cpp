// Posts of a transaction that carries another transaction's proof: its
// signatures hold (they do not cover the proof bytes), so only a whole run
// of the verifier finds the fault. A token holder can post such bodies as
// fast as the node refuses them. The node must pay the verifier once per
// body, outside the state lock, and posted blocks must never wait behind or
// be turned away by a queue full of them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/temp_dir.hpp"
#include "core/consensus/apply_block.hpp"
#include "core/consensus/check_transaction.hpp"
#include "core/consensus/transaction_id.hpp"
#include "core/json/json_value.hpp"
#include "core/json/json_writer.hpp"
#include "core/tests/consensus_fixture.hpp"
#include "core/tests/shielded_fixture.hpp"
#include "node/http_server.hpp"
#include "node/peer_sync.hpp"
#include "node/refused_transactions.hpp"
#include "node/run_node.hpp"
#include "node/tests/http_client.hpp"

namespace zuv::node {
namespace {

using http_test::RawClient;
using http_test::RawReply;
using http_test::request_text;
using zuv::testing::keypair;
using zuv::testing::mine_next;

const std::string kToken = "0123456789abcdefghijklmnopqrstuv";
const std::string kAuth = "Authorization: Bearer " + kToken + "\r\n";
const std::string kJson = "Content-Type: application/json\r\n";

// Runs `f` when the scope ends, also when an assertion leaves it early: a
// held job must be let go before the server or a client's future waits for it.
template <class F>
struct AtExit {
  F f;
  ~AtExit() { f(); }
};
template <class F>
AtExit(F) -> AtExit<F>;

std::string error_body(const std::string& message) { return JsonValue::object().set("error", message).dump(); }

// Two proven shields from one funder, paying Alice different amounts; each
// is proven once per test process (a few seconds).
struct Shields {
  testing::Keypair funder = keypair(7);
  FundingKey funder_key = testing::funding_key(funder);
  orchard::SpendingKey alice = testing::spending_key(0x11);
  Transaction shield = shield_of(5000);
  Transaction other = shield_of(4000);

  Transaction shield_of(std::uint64_t amount) const {
    const std::vector<ShieldedOutput> outputs{{testing::external_address(alice), amount}};
    return testing::must(build_transaction(ShieldOperation{funder.public_hex, 0, amount}, 10, alice,
                                           NoteCommitmentTree{}, {}, outputs, &funder_key));
  }
};

const Shields& shields() {
  static const Shields s;
  return s;
}

// The shield with the other shield's proof in place of its own.
Transaction borrowed_proof() {
  Transaction t = shields().shield;
  t.bundle.proof = shields().other.bundle.proof;
  return t;
}

// The same transaction in other bytes: white space after the first brace.
std::string spaced(const std::string& compact, std::size_t spaces) {
  return "{" + std::string(spaces, ' ') + compact.substr(1);
}

// A node on loopback with the real stateless check behind a counter and a
// gate that can hold every run of it. Two blocking threads and a queue of
// four, so a handful of posts fills it.
class ProofFloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NodeOptions options;
    options.db = dir_.path() / "data" / "node.db";
    options.bind = {boost::asio::ip::make_address("127.0.0.1"), 0};
    options.token = SecretBytes(std::string_view(kToken));
    ServerOptions server = ServerOptions::with_threads(2, 2);
    server.max_queued_jobs = 4;
    auto node = start_node(options, nullptr, server);
    ASSERT_TRUE(node.has_value()) << node.error().message;
    node_ = std::make_unique<RunningNode>(std::move(*node));
    node_->context.state->lock_or_throw()->check = [this](const Transaction& t) -> Result<void> {
      ++checks_;
      {
        std::unique_lock lock(gate_mutex_);
        ++held_;
        gate_.notify_all();
        gate_.wait(lock, [this] { return !hold_; });
        --held_;
      }
      return check_transaction(t, verified_);
    };
  }
  void TearDown() override {
    open_gate();
    if (node_) node_->server->stop();
  }

  // Credits the funder's account, as mined and matured payouts would, and
  // counts the atoms as issued so that the next block still conserves supply.
  void fund() {
    constexpr std::uint64_t kAtoms = 1'000'000;
    auto s = node_->context.state->lock_or_throw();
    s->chain_state.accounts.insert_or_assign(shields().funder.address, TransparentAccount{kAtoms, 0});
    s->chain_state.issued += kAtoms;
    s->mempool.reset(s->chain_state);
    publish(*s);
  }

  RawReply post(const std::string& route, const std::string& body) {
    RawClient client(node_->local.port());
    return client.exchange(request_text("POST", route, kJson + kAuth, body));
  }

  // What admission under the lock, with the check run there, answers now.
  std::string unremembered_answer(const Transaction& t) {
    auto s = node_->context.state->lock_or_throw();
    Mempool copy = s->mempool;
    VerifiedTransactionCache cache;
    const std::string id = transaction_id(t);
    auto r = copy.admit(t, id, [&](const Transaction& x) { return check_transaction(x, cache); });
    if (!r) return error_body(r.error().message);
    return JsonValue::object().set("accepted", true).set("id", id).dump();
  }

  void close_gate() {
    std::lock_guard lock(gate_mutex_);
    hold_ = true;
  }
  void open_gate() {
    std::lock_guard lock(gate_mutex_);
    hold_ = false;
    gate_.notify_all();
  }
  bool wait_held(int n) {
    std::unique_lock lock(gate_mutex_);
    return gate_.wait_for(lock, std::chrono::seconds(30), [&] { return held_ == n; });
  }
  std::size_t height() { return node_->context.view->get()->chain.size() - 1; }
  std::size_t pool_size() { return node_->context.view->get()->mempool.size(); }

  TempDir dir_;
  std::unique_ptr<RunningNode> node_;
  VerifiedTransactionCache verified_;
  std::atomic<int> checks_{0};
  std::mutex gate_mutex_;
  std::condition_variable gate_;
  bool hold_ = false;
  int held_ = 0;
};

TEST_F(ProofFloodTest, ARepeatedBodyIsRefusedAgainWithoutTheVerifier) {
  fund();
  const Transaction borrowed = borrowed_proof();
  ASSERT_EQ(borrowed.bundle.proof.size(), shields().shield.bundle.proof.size());
  const std::string body = transaction_json(borrowed);
  const std::string refusal = unremembered_answer(borrowed);
  ASSERT_NE(refusal.find("invalid Halo2 proof"), std::string::npos) << refusal;

  const RawReply first = post("/transactions", body);
  EXPECT_EQ(first.status, 400u);
  EXPECT_EQ(first.body, refusal);
  EXPECT_EQ(checks_.load(), 1);
  for (int i = 0; i < 5; ++i) {
    const RawReply again = post("/transactions", body);
    EXPECT_EQ(again.status, first.status);
    EXPECT_EQ(again.content_type, first.content_type);
    EXPECT_EQ(again.body, first.body);
  }
  EXPECT_EQ(checks_.load(), 1) << "a remembered body reached the verifier again";

  // The same transaction in other bytes is another body: checked once, then
  // remembered as well.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(post("/transactions", spaced(body, 2)).body, refusal);
  EXPECT_EQ(checks_.load(), 2);
  EXPECT_EQ(node_->context.refused->size(), 2u);
  EXPECT_EQ(pool_size(), 0u);
}

// Each post gets what admission with the check under the lock would answer
// at that moment: the rules that need the state come first and are never
// remembered, only the body's own verdict is.
TEST_F(ProofFloodTest, RefusalsThatDependOnTheStateAreNeverRemembered) {
  const Transaction borrowed = borrowed_proof();
  const Transaction& shield = shields().shield;
  const std::string borrowed_body = transaction_json(borrowed);
  const std::string shield_body = transaction_json(shield);
  auto accepted = JsonValue::object().set("accepted", true).set("id", transaction_id(shield)).dump();
  struct Step {
    const char* why;
    bool fund_first;
    const std::string* body;
    const Transaction* transaction;
    std::string answer;
    int checks_after;
  } steps[] = {
      {"no account yet: the funding rule refuses before the proof, which is not run", false, &borrowed_body,
       &borrowed, error_body("unknown funding account"), 0},
      {"the valid shield meets the same rule", false, &shield_body, &shield, error_body("unknown funding account"),
       0},
      {"once funded, the borrowed proof's own refusal", true, &borrowed_body, &borrowed, "", 1},
      {"the valid shield, refused before, is admitted now", false, &shield_body, &shield, accepted, 2},
      {"its nonce is taken: that rule answers first, before the remembered verdict", false, &borrowed_body,
       &borrowed, error_body("funding nonce replay"), 2},
      {"and the admitted one is a duplicate", false, &shield_body, &shield, error_body("mempool full/duplicate"), 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.why);
    if (s.fund_first) fund();
    const std::string expected = unremembered_answer(*s.transaction);
    if (!s.answer.empty()) {
      EXPECT_EQ(expected, s.answer);
    } else {
      EXPECT_NE(expected.find("invalid Halo2 proof"), std::string::npos) << expected;
    }
    const RawReply got = post("/transactions", *s.body);
    EXPECT_EQ(got.body, expected);
    EXPECT_EQ(got.status, expected == accepted ? 200u : 400u);
    EXPECT_EQ(checks_.load(), s.checks_after);
  }
  EXPECT_EQ(node_->context.refused->size(), 1u) << "only the borrowed proof's verdict is remembered";
  EXPECT_EQ(pool_size(), 1u);
}

// Every verifier run of a flood is held mid-way, the transaction queue is
// full and further transactions get 503; a block posted now is applied and
// answered before any of those runs ends. A block that queued behind them,
// or a run that held the state lock, would leave it waiting for the gate.
TEST_F(ProofFloodTest, AFloodOfBorrowedProofsNeverHoldsUpOrTurnsAwayABlock) {
  fund();
  const std::string body = transaction_json(borrowed_proof());
  const std::string refusal = unremembered_answer(borrowed_proof());
  close_gate();
  // Six distinct bodies: two runs held, two waiting, the queue of four full,
  // so two are turned away with 503 (whichever come last).
  std::vector<std::future<RawReply>> flood;
  for (std::size_t i = 0; i < 6; ++i) {
    flood.push_back(std::async(std::launch::async, [&, i] { return post("/transactions", spaced(body, i)); }));
  }
  const AtExit let_go{[this] { open_gate(); }};
  ASSERT_TRUE(wait_held(2)) << "both blocking threads should be inside the verifier";
  std::size_t answered = 0;
  for (int tries = 0; tries < 3000 && answered < 2; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    answered = 0;
    for (auto& f : flood) answered += f.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? 1 : 0;
  }
  ASSERT_EQ(answered, 2u) << "the flood should fill the transaction queue";

  const std::vector<Block> chain = node_->context.view->get()->chain.to_vector();
  const Block next = mine_next(chain, keypair(1).address);
  auto block = std::async(std::launch::async, [&] { return post("/blocks", block_json(next)); });
  if (block.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the block waited for the flood's verifier runs";
    open_gate();
  }
  const RawReply answer = block.get();
  EXPECT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.body, "{\"accepted\":true}");
  EXPECT_EQ(height(), 1u);
  {
    std::lock_guard lock(gate_mutex_);
    EXPECT_EQ(held_, 2) << "the block was answered while both runs were still held";
  }

  open_gate();
  int refused = 0, busy = 0;
  for (auto& f : flood) {
    const RawReply r = f.get();
    if (r.status == 503) {
      ++busy;
      continue;
    }
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, refusal);
    ++refused;
  }
  EXPECT_EQ(busy, 2);
  EXPECT_EQ(refused, 4);
  EXPECT_EQ(checks_.load(), 4) << "one run per distinct body; the turned-away ones ran none";
}

// What applying `block` on the node's tip with the check under the lock
// (and a cache of its own) answers now.
std::string under_lock_answer(RunningNode& node, const Block& block) {
  auto s = node.context.state->lock_or_throw();
  VerifiedTransactionCache cache;
  auto next = apply_block(s->chain_state, s->chain, block,
                          [&](const Transaction& t) { return check_transaction(t, cache); });
  if (!next) return error_body(next.error().message);
  return "{\"accepted\":true}";
}

// A posted block's transactions are checked before the state lock, with the
// answer the check under the lock gives; a refused body is remembered, and
// so is each refused transaction, so neither costs a verifier run again; a
// pooled transaction is not checked again in its block.
TEST_F(ProofFloodTest, ABlockWithABorrowedProofIsRefusedOnceByTheVerifierThenFromMemory) {
  fund();
  const std::vector<Block> chain = node_->context.view->get()->chain.to_vector();
  const std::string miner = keypair(1).address;
  const Block bad = mine_next(chain, miner, {borrowed_proof()});
  const std::string refusal = under_lock_answer(*node_, bad);
  ASSERT_NE(refusal.find("invalid Halo2 proof"), std::string::npos) << refusal;

  for (int i = 0; i < 4; ++i) {
    const RawReply r = post("/blocks", block_json(bad));
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, refusal);
  }
  EXPECT_EQ(checks_.load(), 1) << "the same block body reached the verifier again";
  EXPECT_EQ(node_->context.refused_blocks->size(), 1u);

  // Other bytes, the same transaction: the block is new, the transaction's
  // verdict is remembered; so is the transaction posted alone.
  const Block other = mine_next(chain, miner, {borrowed_proof()}, 121);
  ASSERT_NE(block_json(other), block_json(bad));
  EXPECT_EQ(post("/blocks", block_json(other)).body, under_lock_answer(*node_, other));
  EXPECT_EQ(post("/transactions", transaction_json(borrowed_proof())).body, unremembered_answer(borrowed_proof()));
  EXPECT_EQ(checks_.load(), 1);
  EXPECT_EQ(node_->context.refused_blocks->size(), 2u);

  // The valid shield is checked once, to enter the pool, and not again in
  // its block.
  ASSERT_EQ(post("/transactions", transaction_json(shields().shield)).status, 200u);
  EXPECT_EQ(checks_.load(), 2);
  const Block good = mine_next(chain, miner, {shields().shield});
  const RawReply accepted = post("/blocks", block_json(good));
  EXPECT_EQ(accepted.body, "{\"accepted\":true}");
  EXPECT_EQ(checks_.load(), 2);
  EXPECT_EQ(height(), 1u);
  // A block refused before any transaction's check (its parent is no longer
  // the tip) costs no verifier run either, as under the lock.
  const Block late = mine_next(chain, miner, {shields().other}, 122);
  const std::string late_refusal = under_lock_answer(*node_, late);
  EXPECT_EQ(post("/blocks", block_json(late)).body, late_refusal);
  EXPECT_EQ(checks_.load(), 2);
}

// While the checking thread is held inside the verifier (outside the state
// lock) for a block whose transaction is unknown, a block whose transactions
// are all known (here none) is applied and answered: it is not queued
// behind, and the held check holds no lock.
TEST_F(ProofFloodTest, AQuickBlockIsNotQueuedBehindABlockWhoseProofsAreChecked) {
  fund();
  const std::vector<Block> chain = node_->context.view->get()->chain.to_vector();
  const std::string miner = keypair(1).address;
  const Block slow = mine_next(chain, miner, {borrowed_proof()});
  close_gate();
  const AtExit let_go{[this] { open_gate(); }};
  auto held = std::async(std::launch::async, [&] { return post("/blocks", block_json(slow)); });
  ASSERT_TRUE(wait_held(1)) << "the block's check should be inside the verifier";
  const Block quick = mine_next(chain, miner, {}, 130);
  auto answer = std::async(std::launch::async, [&] { return post("/blocks", block_json(quick)); });
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the quick block waited for the held check";
    open_gate();
  }
  EXPECT_EQ(answer.get().body, "{\"accepted\":true}");
  {
    std::lock_guard lock(gate_mutex_);
    EXPECT_EQ(held_, 1) << "answered while the check was still held";
  }
  open_gate();
  // The held block meets the chain as it is now, as under the lock.
  const RawReply late = held.get();
  EXPECT_EQ(late.status, 400u);
  EXPECT_EQ(late.body, under_lock_answer(*node_, slow));
  EXPECT_EQ(height(), 1u);
}

// A peer's offers meet the node's own verifier with no lock held: a
// borrowed proof is refused with the answer admission under the lock gives
// and remembered by its body, so its bytes cost no verifier run again, from
// the peer or posted; the valid shield, offered next, is admitted.
TEST_F(ProofFloodTest, APeersOffersMeetTheVerifierAndItsRefusalsAreRemembered) {
  fund();
  node_->context.state->lock_or_throw()->check = default_transaction_check();
  std::string offered = "[]";
  auto router = std::make_shared<Router>();
  router->add({http::verb::get, "/status", BodyUse::none, [this](const RequestView&) -> Outcome {
                 const auto view = node_->context.view->get();
                 JsonValue status = JsonValue::object();
                 status.set("network", std::string(CHAIN_NETWORK))
                     .set("tip", view->chain.id(view->chain.size() - 1))
                     .set("chain_work", "1");
                 return Reply{200, "application/json", status.dump(), {}};
               }});
  router->add({http::verb::get, "/mempool", BodyUse::none,
               [&offered](const RequestView&) -> Outcome { return Reply{200, "application/json", offered, {}}; }});
  HttpServer peer(router);
  auto bound = peer.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  ASSERT_TRUE(bound.has_value());
  peer.start();
  NodeContext ctx = node_->context;
  ctx.peers = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"http://127.0.0.1:" + std::to_string(bound->port())});
  auto sync = PeerSync::create(ctx);
  ASSERT_TRUE(sync.has_value());

  const Transaction borrowed = borrowed_proof();
  const std::string refusal = unremembered_answer(borrowed);
  ASSERT_NE(refusal.find("invalid Halo2 proof"), std::string::npos) << refusal;
  offered = "[" + transaction_json(borrowed) + "]";
  ASSERT_TRUE(sync->visit(0).has_value());
  EXPECT_EQ(pool_size(), 0u);
  const auto remembered = ctx.refused->find(RefusedTransactions::key_of(transaction_json(borrowed)));
  ASSERT_TRUE(remembered.has_value());
  EXPECT_EQ(error_body(remembered->message), refusal);

  // The counting check again: the same bytes posted are refused from memory.
  node_->context.state->lock_or_throw()->check = [this](const Transaction& t) {
    ++checks_;
    return check_transaction(t, verified_);
  };
  const RawReply posted = post("/transactions", transaction_json(borrowed));
  EXPECT_EQ(posted.body, refusal);
  EXPECT_EQ(checks_.load(), 0);

  node_->context.state->lock_or_throw()->check = default_transaction_check();
  offered = "[" + transaction_json(shields().shield) + "]";
  ASSERT_TRUE(sync->visit(0).has_value());
  EXPECT_EQ(pool_size(), 1u);
  peer.stop();
}

// The memory itself: bounded, least recently used out first, keyed by the
// whole body.
TEST(RefusedTransactions, BoundedAndLeastRecentlyUsedFirstOut) {
  RefusedTransactions memory(2);
  const auto a = RefusedTransactions::key_of("{\"a\":1}");
  const auto b = RefusedTransactions::key_of("{\"a\":1} ");
  const auto c = RefusedTransactions::key_of("{\"a\":2}");
  EXPECT_NE(a, b) << "one byte more is another body";
  memory.remember(a, Error("first"));
  memory.remember(b, Error("second"));
  ASSERT_TRUE(memory.find(a).has_value());  // a is now the newest
  memory.remember(c, Error("third"));       // b, the least recently used, goes
  EXPECT_EQ(memory.size(), 2u);
  EXPECT_FALSE(memory.find(b).has_value());
  EXPECT_EQ(memory.find(a)->message, "first");
  EXPECT_EQ(memory.find(c)->message, "third");

  RefusedTransactions none(0);
  none.remember(a, Error("x"));
  EXPECT_FALSE(none.find(a).has_value());
}

// The server side of the block queue: priority jobs have their own threads
// and bound, so a full ordinary queue neither delays nor refuses them, and
// they are bounded in turn.
TEST(PriorityJobs, OwnThreadsAndOwnBound) {
  std::mutex mutex;
  std::condition_variable wake;
  bool released = false;
  int ordinary_running = 0, priority_running = 0;
  auto held = [&](int* running) {
    return [&, running] {
      std::unique_lock lock(mutex);
      ++*running;
      wake.notify_all();
      wake.wait(lock, [&] { return released; });
      return text_reply(200, "done");
    };
  };
  auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    wake.notify_all();
  };
  auto r = std::make_shared<Router>();
  r->add({http::verb::post, "/ordinary", BodyUse::json,
          [&](const RequestView&) -> Outcome { return BlockingJob(held(&ordinary_running)); }});
  r->add({http::verb::post, "/urgent", BodyUse::json, [&](const RequestView& v) -> Outcome {
            if (v.request.body() == "[]") return PriorityJob{[] { return text_reply(200, "urgent"); }};
            return PriorityJob{held(&priority_running)};
          }});
  ServerOptions o = ServerOptions::with_threads(2, 1);
  o.max_queued_jobs = 1;
  o.max_priority_jobs = 1;
  HttpServer server(r, o);
  const AtExit let_go{release};
  auto ep = server.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  ASSERT_TRUE(ep.has_value());
  server.start();
  const auto port = ep->port();
  auto post = [&](RawClient& c, const std::string& route, const std::string& body) {
    c.send(request_text("POST", route, kJson, body));
  };
  auto wait_for = [&](int* running) {
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, std::chrono::seconds(30), [&] { return *running == 1; });
  };

  RawClient ordinary(port);
  post(ordinary, "/ordinary", "[1]");
  ASSERT_TRUE(wait_for(&ordinary_running));
  RawClient turned_away(port);
  post(turned_away, "/ordinary", "[1]");
  EXPECT_EQ(turned_away.read().status, 503u);
  // The ordinary queue is full and its one thread held: a priority job runs anyway.
  RawClient urgent(port);
  post(urgent, "/urgent", "[]");
  const RawReply quick = urgent.read();
  EXPECT_EQ(quick.status, 200u);
  EXPECT_EQ(quick.body, "urgent");
  // One held priority job fills its own bound of one.
  RawClient urgent_held(port);
  post(urgent_held, "/urgent", "[1]");
  ASSERT_TRUE(wait_for(&priority_running));
  RawClient urgent_refused(port);
  post(urgent_refused, "/urgent", "[]");
  EXPECT_EQ(urgent_refused.read().status, 503u);
  release();
  EXPECT_EQ(ordinary.read().status, 200u);
  EXPECT_EQ(urgent_held.read().status, 200u);
  server.stop();
}

}  // namespace
}  // namespace zuv::node
