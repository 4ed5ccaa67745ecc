#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "common/tests/temp_dir.hpp"
#include "core/consensus/apply_block.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/chain.hpp"
#include "core/consensus/genesis.hpp"
#include "core/consensus/transaction_id.hpp"
#include "core/encoding/transparent_address.hpp"
#include "core/json/json_value.hpp"
#include "core/json/json_writer.hpp"
#include "core/tests/consensus_fixture.hpp"
#include "node/routes.hpp"
#include "node/run_node.hpp"
#include "node/sqlite.hpp"
#include "node/tests/http_client.hpp"

namespace zuv::node {
namespace {

using http_test::RawClient;
using http_test::RawReply;
using http_test::request_text;
using zuv::testing::accept_all;
using zuv::testing::empty_root_hex;
using zuv::testing::keypair;
using zuv::testing::mine_next;
using zuv::testing::pool_transaction;

const std::string kToken = "0123456789abcdefghijklmnopqrstuv";
const std::string kAuth = "Authorization: Bearer " + kToken + "\r\n";
const std::string kJson = "Content-Type: application/json\r\n";

std::string error_body(const std::string& message) {
  return JsonValue::object().set("error", message).dump();
}

Transaction cheap_tx(std::uint64_t n) { return pool_transaction(empty_root_hex(), {}, {}, 0, 1000 + n); }

// A real node on a loopback port with a fresh database. Transactions are
// checked by the test's stand-in, so they need no proofs.
class NodeRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { stop(); }

  void start() {
    NodeOptions options;
    options.db = dir_.path() / "data" / "node.db";
    options.bind = {boost::asio::ip::make_address("127.0.0.1"), 0};
    options.token = SecretBytes(std::string_view(kToken));
    auto node = start_node(options, nullptr, ServerOptions::with_threads(2, 2));
    ASSERT_TRUE(node.has_value()) << node.error().message;
    node_ = std::make_unique<RunningNode>(std::move(*node));
    auto state = node_->context.state->lock();
    ASSERT_TRUE(state.has_value());
    (*state)->check = accept_all;
  }
  void stop() {
    if (!node_) return;
    node_->server->stop();
    node_.reset();
  }

  RawReply ask(const std::string& request, bool head = false) {
    RawClient client(node_->local.port());
    return client.exchange(request, head);
  }
  std::vector<Block> chain() {
    auto state = node_->context.state->lock();
    return (*state)->chain.to_vector();
  }
  std::size_t pool_size() {
    auto state = node_->context.state->lock();
    return (*state)->mempool.size();
  }

  TempDir dir_;
  std::unique_ptr<RunningNode> node_;
};

TEST_F(NodeRoutesTest, EveryRouteWithAndWithoutToken) {
  const std::string miner = keypair(1).address;
  const std::string genesis_id = block_id(genesis_block());
  const std::string chain_json = "[" + block_to_json_value(genesis_block())->dump() + "]";
  const std::string unauthorized = "{\"error\":\"unauthorized\"}";
  const Block next = mine_next(chain(), miner);
  const std::string block_body = block_json(next);
  const std::string tx_body = transaction_json(cheap_tx(1));

  struct Case {
    const char* why;
    std::string method, target, body;
    unsigned open_status;  // without a token
    unsigned status;       // with the token
    const char* content_type;
  } cases[] = {
      {"page", "GET", "/", "", 200, 200, "text/html; charset=utf-8"},
      {"explorer", "GET", "/explorer", "", 200, 200, "text/html; charset=utf-8"},
      {"status", "GET", "/status", "", 200, 200, "application/json"},
      {"recent blocks", "GET", "/blocks", "", 200, 200, "application/json"},
      {"account", "GET", "/account/" + miner, "", 200, 200, "application/json"},
      {"chain", "GET", "/chain", "", 401, 200, "application/json"},
      {"mempool", "GET", "/mempool", "", 401, 200, "application/json"},
      {"template", "GET", "/template/" + miner, "", 401, 200, "application/json"},
      {"transaction", "POST", "/transactions", tx_body, 401, 200, "application/json"},
      {"block", "POST", "/blocks", block_body, 401, 200, "application/json"},
  };
  for (const auto& c : cases) {
    const bool post = c.method == "POST";
    auto open = ask(request_text(c.method, c.target, post ? kJson : "", post ? std::optional(c.body) : std::nullopt));
    EXPECT_EQ(open.status, c.open_status) << c.why;
    EXPECT_EQ(open.content_type, c.content_type) << c.why;
    if (c.open_status == 401) {
      EXPECT_EQ(open.body, unauthorized) << c.why;
    }
  }
  EXPECT_EQ(pool_size(), 0u) << "a refused token changes nothing";
  EXPECT_EQ(chain().size(), 1u);

  std::map<std::string, std::string> bodies;
  for (const auto& c : cases) {
    const bool post = c.method == "POST";
    auto got = ask(request_text(c.method, c.target, (post ? kJson : "") + kAuth,
                                post ? std::optional(c.body) : std::nullopt));
    EXPECT_EQ(got.status, c.status) << c.why << ": " << got.body;
    EXPECT_EQ(got.content_type, c.content_type) << c.why;
    bodies[c.why] = got.body;
  }
  EXPECT_EQ(bodies["page"], bodies["explorer"]);
  EXPECT_EQ(bodies["chain"], chain_json);
  EXPECT_EQ(bodies["mempool"], "[]");
  EXPECT_EQ(bodies["account"], JsonValue::object()
                                   .set("address", miner)
                                   .set("balance_atoms", 0)
                                   .set("locked_atoms", 0)
                                   .set("nonce", 0)
                                   .set("privacy", "transparent funding account only; shielded balance is computed locally")
                                   .dump());
  EXPECT_EQ(bodies["transaction"],
            JsonValue::object().set("accepted", true).set("id", transaction_id(cheap_tx(1))).dump());
  EXPECT_EQ(bodies["block"], "{\"accepted\":true}");
  const std::string& status = bodies["status"];
  for (const char* part : {"{\"anchor\":\"", "\"average_block_seconds\":0,", "\"configured_peers\":0,",
                                  "\"connected_peers\":0,", "\"difficulty\":1,", "\"estimated_hashrate\":0.0,",
                                  "\"height\":0,", "\"mempool\":0,"}) {
    EXPECT_NE(status.find(part), std::string::npos) << part << " in " << status;
  }
  EXPECT_NE(status.find("\"tip\":\"" + genesis_id + "\""), std::string::npos);
  EXPECT_NE(status.find("\"genesis\":\"" + genesis_id + "\""), std::string::npos);
  // The template is the next block on genesis, keys sorted, nonce 0.
  const std::string& tmpl = bodies["template"];
  EXPECT_TRUE(tmpl.starts_with("{\"difficulty\":1,\"height\":1,\"miner\":\"" + miner + "\",")) << tmpl;
  EXPECT_NE(tmpl.find("\"nonce\":0,\"parent\":\"" + genesis_id + "\""), std::string::npos) << tmpl;

  // The posted block is the new tip; posting the transaction or the block
  // again is refused with the rule's message.
  EXPECT_EQ(chain().back(), next);
  EXPECT_EQ(pool_size(), 1u);
  auto again_tx = ask(request_text("POST", "/transactions", kJson + kAuth, tx_body));
  EXPECT_EQ(again_tx.status, 400u);
  EXPECT_EQ(again_tx.body, error_body("mempool full/duplicate"));
  auto again_block = ask(request_text("POST", "/blocks", kJson + kAuth, block_body));
  EXPECT_EQ(again_block.status, 400u);
  EXPECT_EQ(again_block.body, error_body("height/chain limit"));
}

TEST_F(NodeRoutesTest, TokenMustBeExactlyTheBearerHeader) {
  struct Case {
    std::string header;
    unsigned status;
  } cases[] = {
      {"Authorization: Bearer " + kToken + "\r\n", 200},
      {"authorization: Bearer " + kToken + "\r\n", 200},  // header names ignore case
      {"Authorization: bearer " + kToken + "\r\n", 401},
      {"Authorization: Bearer  " + kToken + "\r\n", 401},
      {"Authorization: " + kToken + "\r\n", 401},
      {"Authorization: Bearer " + kToken.substr(1) + "\r\n", 401},
      {"Authorization: Basic " + kToken + "\r\n", 401},
      {"", 401},
  };
  for (const auto& c : cases) {
    auto got = ask(request_text("GET", "/chain", c.header));
    EXPECT_EQ(got.status, c.status) << c.header;
  }
}

TEST_F(NodeRoutesTest, RefusedBodiesAndPathsGetTheHttpLayersAnswerBeforeTheToken) {
  const std::string miner = keypair(1).address;
  // The handler sees the decoded text, with its "/", and refuses it.
  auto slash = parse_transparent_address_v2(miner.substr(0, 70) + "/" + miner.substr(71));
  ASSERT_FALSE(slash.has_value());
  const std::string slash_error = error_body(slash.error().message);
  struct Case {
    const char* why;
    std::string request;
    unsigned status;
    const char* content_type;
    const char* body_start;
  } cases[] = {
      {"no content type", request_text("POST", "/transactions", "", "{}"), 415, "text/plain; charset=utf-8",
       "Expected request with `Content-Type: application/json`"},
      {"not JSON", request_text("POST", "/transactions", kJson, "{"), 400, "text/plain; charset=utf-8",
       "Failed to parse the request body as JSON: "},
      {"JSON of the wrong record", request_text("POST", "/blocks", kJson, "null"), 422, "text/plain; charset=utf-8",
       "Failed to deserialize the JSON body into the target type: invalid type: null, expected struct Block"},
      {"a missing field", request_text("POST", "/transactions", kJson, "{}"), 422, "text/plain; charset=utf-8",
       "Failed to deserialize the JSON body into the target type: missing field"},
      {"one byte over the limit", request_text("POST", "/blocks", kJson, std::string(REQUEST_BODY_LIMIT + 1, ' ')), 413,
       "text/plain; charset=utf-8", "Failed to buffer the request body: length limit exceeded"},
      // Exactly the limit is read: it fails as JSON, not on its size.
      {"exactly the limit", request_text("POST", "/blocks", kJson, "{}" + std::string(REQUEST_BODY_LIMIT - 2, ' ')),
       422, "text/plain; charset=utf-8", "Failed to deserialize the JSON body into the target type: missing field"},
      {"trailing slash", request_text("GET", "/status/"), 404, "<none>", ""},
      {"double slash", request_text("GET", "//chain"), 404, "<none>", ""},
      {"unknown path", request_text("GET", "/peers"), 404, "<none>", ""},
      {"wrong method", request_text("DELETE", "/chain"), 405, "<none>", ""},
      {"GET on a POST-only path", request_text("GET", "/transactions"), 405, "<none>", ""},
      {"segment that is not text", request_text("GET", "/template/%FF"), 400, "text/plain; charset=utf-8",
       "Invalid URL"},
      {"decoded slash inside the address", request_text("GET", "/account/" + miner.substr(0, 70) + "%2F" + miner.substr(71)),
       400, "application/json", slash_error.c_str()},
      {"bad miner without token", request_text("GET", "/template/nobody"), 401, "application/json",
       "{\"error\":\"unauthorized\"}"},
      {"bad miner with token", request_text("GET", "/template/nobody", kAuth), 400, "application/json",
       "{\"error\":\"invalid v2 transparent address\"}"},
  };
  for (const auto& c : cases) {
    auto got = ask(c.request);
    ASSERT_TRUE(got.answered) << c.why;
    EXPECT_EQ(got.status, c.status) << c.why << ": " << got.body;
    EXPECT_EQ(got.content_type, c.content_type) << c.why;
    EXPECT_TRUE(got.body.starts_with(c.body_start)) << c.why << ": " << got.body;
    if (c.body_start[0] == '\0') {
      EXPECT_EQ(got.body, "") << c.why;
    }
  }
  // The same faulty bodies with the token get the same answers.
  for (const auto& c : cases) {
    if (c.request.starts_with("GET")) continue;
    const std::size_t at = c.request.find("\r\n") + 2;
    auto got = ask(c.request.substr(0, at) + kAuth + c.request.substr(at));
    EXPECT_EQ(got.status, c.status) << c.why << " (with token)";
  }
  EXPECT_EQ(pool_size(), 0u);
}

TEST_F(NodeRoutesTest, HeadAnswersAsGetWithoutBody) {
  auto get = ask(request_text("GET", "/status"));
  auto head = ask(request_text("HEAD", "/status"), true);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.content_type, "application/json");
  EXPECT_EQ(head.content_length, std::to_string(get.body.size()));
  EXPECT_EQ(head.body, "");
  auto guarded = ask(request_text("HEAD", "/chain"), true);
  EXPECT_EQ(guarded.status, 401u);
  EXPECT_EQ(guarded.content_length, "24");  // {"error":"unauthorized"}
  auto page = ask(request_text("HEAD", "/"), true);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
}

TEST_F(NodeRoutesTest, PostedBlockPersistsAcrossRestartAndTheLockKeepsASecondNodeOut) {
  const Block next = mine_next(chain(), keypair(1).address);
  auto posted = ask(request_text("POST", "/blocks", kJson + kAuth, block_json(next)));
  ASSERT_EQ(posted.status, 200u) << posted.body;
  const std::string status_before = ask(request_text("GET", "/status")).body;

  // A second node on the same database is refused and prints no banner.
  NodeOptions second;
  second.db = dir_.path() / "data" / "node.db";
  second.bind = {boost::asio::ip::make_address("127.0.0.1"), 0};
  second.token = SecretBytes(std::string_view(kToken));
  std::FILE* banner = std::tmpfile();
  ASSERT_NE(banner, nullptr);
  auto refused = start_node(second, banner);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "private database in use");
  EXPECT_EQ(std::ftell(banner), 0L);
  std::fclose(banner);

  stop();
  start();
  EXPECT_EQ(chain().size(), 2u);
  EXPECT_EQ(chain().back(), next);
  EXPECT_EQ(ask(request_text("GET", "/status")).body, status_before);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "data" / "node.lock"));
}

// A posted block is written as JSON once on its way from the request to the
// store (its id, its length, its proof of work, its transactions' ids and
// the stored row all come from that writing); a restart writes each stored
// block once to check it and commits nothing to the database.
TEST_F(NodeRoutesTest, APostedBlockIsWrittenOnceAndARestartWritesNothingBack) {
  const Block next = mine_next(chain(), keypair(1).address);
  const std::string body = block_json(next);
  const std::uint64_t before_post = block_json_writes();
  auto posted = ask(request_text("POST", "/blocks", kJson + kAuth, body));
  ASSERT_EQ(posted.status, 200u) << posted.body;
  EXPECT_EQ(block_json_writes() - before_post, 1u);

  auto watcher = Database::open(dir_.path() / "data" / "node.db");
  ASSERT_TRUE(watcher.has_value()) << watcher.error().message;
  auto data_version = [&]() -> std::uint64_t {
    auto stmt = watcher->prepare("PRAGMA data_version");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt ? stmt->column_unsigned(0).value_or(0) : 0;
  };
  const std::uint64_t version = data_version();
  stop();
  const std::uint64_t before_start = block_json_writes();
  start();
  EXPECT_EQ(block_json_writes() - before_start, 2u) << "each stored block once";
  EXPECT_EQ(data_version(), version) << "the start-up committed a change";
  EXPECT_EQ(chain().back(), next);
  EXPECT_EQ(ask(request_text("GET", "/blocks")).status, 200u);
  EXPECT_EQ(block_json_writes() - before_start, 2u) << "the recent blocks come with their ids";
}

// Nine blocks one second apart on the node's chain, the first spending two
// nullifiers: the next block must carry difficulty 4, so a nonce can fail
// its proof of work. Gives the spent nullifiers.
std::vector<std::string> grow_fast_chain(RunningNode& node, const std::string& miner) {
  const std::vector<std::string> spent = testing::nullifiers(5, 2);
  auto s = node.context.state->lock_or_throw();
  for (int h = 1; h < 10; ++h) {
    std::vector<Transaction> transactions;
    if (h == 1) transactions.push_back(pool_transaction(empty_root_hex(), spent, testing::commitments(5, 2), 0, 0));
    const Block b = mine_next(s->chain.to_vector(), miner, std::move(transactions), 1);
    auto added = submit_block(*s, b);
    EXPECT_TRUE(added.has_value()) << h << ": " << added.error().message;
  }
  return spent;
}

// A posted block with two faults is refused for the one the rules meet
// first, whichever checks the node runs ahead of the state lock: the cheap
// rules before the proof of work, the proof of work before any transaction.
// Each body twice: the second answer may come from the refused-body memory.
TEST_F(NodeRoutesTest, ABlockWithTwoFaultsIsRefusedForTheFirstInTheRulesOrder) {
  const std::string miner = keypair(1).address;
  const std::vector<std::string> spent = grow_fast_chain(*node_, miner);
  const std::vector<Block> tip_chain = chain();
  ASSERT_EQ(tip_chain.size(), 10u);
  const Block tip = tip_chain.back();
  auto tpl = next_block_template(tip_chain, miner, {}, tip.timestamp + 1);
  ASSERT_TRUE(tpl.has_value());
  ASSERT_EQ(tpl->difficulty, 4u);
  const Transaction spends_spent = pool_transaction(empty_root_hex(), spent, testing::commitments(6, 2), 0, 0);
  const Transaction unknown_anchor =
      pool_transaction(testing::small_node_hex(77), testing::nullifiers(7, 2), testing::commitments(7, 2), 0, 0);
  std::vector<Transaction> nine;
  for (std::uint64_t i = 0; i < 9; ++i) {
    nine.push_back(pool_transaction(empty_root_hex(), testing::nullifiers(10 + i, 1), testing::commitments(10 + i, 1),
                                    0, 0));
  }
  struct Case {
    const char* why;
    std::function<void(Block&)> change;
    bool proof_of_work_holds;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a bad proof of work alone", [](Block&) {}, false, "invalid PoW"},
      {"and a wrong parent", [](Block& b) { b.parent = block_id(genesis_block()); }, false,
       "block network/version/parent"},
      {"and a wrong height", [](Block& b) { b.height += 1; }, false, "height/chain limit"},
      {"and an early timestamp", [&](Block& b) { b.timestamp = tip.timestamp; }, false, "timestamp window"},
      {"and a late timestamp", [&](Block& b) { b.timestamp = tip.timestamp + 7201; }, false, "timestamp window"},
      {"and nine transactions", [&](Block& b) { b.transactions = nine; }, false, "block size limit"},
      {"and a wrong difficulty", [](Block& b) { b.difficulty = 2; }, false, "difficulty/subsidy mismatch"},
      {"and a wrong reward", [](Block& b) { b.reward -= 1; }, false, "difficulty/subsidy mismatch"},
      {"and a spent nullifier", [&](Block& b) { b.transactions = {spends_spent}; }, false, "invalid PoW"},
      {"and an unknown anchor", [&](Block& b) { b.transactions = {unknown_anchor}; }, false, "invalid PoW"},
      {"a spent nullifier alone", [&](Block& b) { b.transactions = {spends_spent}; }, true,
       "duplicate nullifier / double spend"},
      {"an unknown anchor alone", [&](Block& b) { b.transactions = {unknown_anchor}; }, true,
       "unknown/expired anchor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Block b = *tpl;
    c.change(b);
    while (check_proof_of_work(b) != c.proof_of_work_holds) ++b.nonce;
    {
      // The rules as block application runs them, for reference.
      auto s = node_->context.state->lock_or_throw();
      auto applied = apply_block(s->chain_state, s->chain, b, accept_all);
      ASSERT_FALSE(applied.has_value());
      EXPECT_EQ(applied.error().message, c.message);
    }
    for (int round = 0; round < 2; ++round) {
      const RawReply r = ask(request_text("POST", "/blocks", kJson + kAuth, block_json(b)));
      EXPECT_EQ(r.status, 400u) << round;
      EXPECT_EQ(r.body, error_body(c.message)) << round;
    }
  }
  EXPECT_EQ(chain().size(), 10u);
}

// A token holder may post blocks without end, each with a new nonce. Those
// that a rule before the proof of work refuses (a wrong difficulty, a
// parent that is no longer the tip, a wrong parent) cost the node no hash;
// one that passes those rules costs one, and its body, refused, none again.
TEST_F(NodeRoutesTest, BlocksRefusedBeforeTheirProofOfWorkCostNoHash) {
  const std::string miner = keypair(1).address;
  grow_fast_chain(*node_, miner);
  const std::vector<Block> tip_chain = chain();
  const std::span<const Block> before_tip(tip_chain.data(), tip_chain.size() - 1);
  auto tpl = next_block_template(tip_chain, miner, {}, tip_chain.back().timestamp + 1);
  auto stale = next_block_template(before_tip, miner, {}, tip_chain.back().timestamp + 1);
  ASSERT_TRUE(tpl.has_value() && stale.has_value());
  struct Case {
    const char* why;
    Block block;
    const char* message;
  };
  Block wrong_difficulty = *tpl;
  wrong_difficulty.difficulty = 5;
  Block wrong_parent = *tpl;
  wrong_parent.parent = block_id(tip_chain[8]);
  const std::vector<Case> cases = {
      {"a wrong difficulty", wrong_difficulty, "difficulty/subsidy mismatch"},
      {"built on the tip's parent", *stale, "height/chain limit"},
      {"a wrong parent", wrong_parent, "block network/version/parent"},
  };
  const std::uint64_t hashes = posted_block_proof_of_work_hashes();
  for (const Case& c : cases) {
    for (std::uint64_t nonce = 0; nonce < 4; ++nonce) {
      Block b = c.block;
      b.nonce = nonce;
      const RawReply r = ask(request_text("POST", "/blocks", kJson + kAuth, block_json(b)));
      EXPECT_EQ(r.status, 400u) << c.why;
      EXPECT_EQ(r.body, error_body(c.message)) << c.why;
    }
  }
  EXPECT_EQ(posted_block_proof_of_work_hashes(), hashes);

  Block weak = *tpl;
  while (check_proof_of_work(weak)) ++weak.nonce;
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(ask(request_text("POST", "/blocks", kJson + kAuth, block_json(weak))).body, error_body("invalid PoW"));
  }
  EXPECT_EQ(posted_block_proof_of_work_hashes(), hashes + 1);
  Block solved = *tpl;
  while (!check_proof_of_work(solved)) ++solved.nonce;
  EXPECT_EQ(ask(request_text("POST", "/blocks", kJson + kAuth, block_json(solved))).body, "{\"accepted\":true}");
  EXPECT_EQ(posted_block_proof_of_work_hashes(), hashes + 2);
  EXPECT_EQ(chain().size(), 11u);
}

// A commit is held inside its re-admission step (the stateless check of the
// second pooled transaction waits for the test); meanwhile the read routes
// answer from the view before the commit. A read path that took the state
// lock would wait for the commit and never answer here.
TEST_F(NodeRoutesTest, ReadsNeverWaitForACommit) {
  const Transaction first = cheap_tx(1), second = cheap_tx(2);
  for (const Transaction* t : {&first, &second}) {
    ASSERT_EQ(ask(request_text("POST", "/transactions", kJson + kAuth, transaction_json(*t))).status, 200u);
  }
  const std::string held_id = transaction_id(second);
  std::mutex mutex;
  std::condition_variable wake;
  bool entered = false, released = false;
  {
    auto state = node_->context.state->lock();
    (*state)->check = [&](const Transaction& t) -> Result<void> {
      if (transaction_id(t) != held_id) return {};
      std::unique_lock lock(mutex);
      entered = true;
      wake.notify_all();
      wake.wait(lock, [&] { return released; });
      return {};
    };
  }
  auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    wake.notify_all();
  };
  // Blocks without transactions pay no fees, so the block carries none of
  // the pool's: only the re-admission meets the held transaction.
  const Block next = mine_next(chain(), keypair(1).address);
  auto posted = std::async(std::launch::async, [&] {
    return ask(request_text("POST", "/blocks", kJson + kAuth, block_json(next)));
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(30), [&] { return entered; })) << "the commit never re-admitted";
  }
  struct Read {
    std::string target;
    std::string headers;
    const char* expect;  // a part of the old view's answer
  } reads[] = {
      {"/status", "", "\"height\":0,"},
      {"/status", "", "\"mempool\":2,"},
      {"/blocks", "", "\"height\":0,"},
      {"/chain", kAuth, "\"height\":0,"},
      {"/mempool", kAuth, "\"fee\":1002,"},
      {"/template/" + keypair(1).address, kAuth, "\"height\":1,"},
  };
  for (const auto& r : reads) {
    auto answer = std::async(std::launch::async, [&] { return ask(request_text("GET", r.target, r.headers)); });
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << r.target << " waited for the commit";
      release();
      answer.wait();
      continue;
    }
    const RawReply got = answer.get();
    EXPECT_EQ(got.status, 200u) << r.target;
    EXPECT_NE(got.body.find(r.expect), std::string::npos) << r.target << ": " << got.body;
  }
  release();
  EXPECT_EQ(posted.get().status, 200u);
  const std::string after = ask(request_text("GET", "/status")).body;
  EXPECT_NE(after.find("\"height\":1,"), std::string::npos) << after;
  EXPECT_NE(after.find("\"mempool\":2,"), std::string::npos) << after;
}

TEST_F(NodeRoutesTest, ADamagedStateIsNeverReadButThePageStillServes) {
  try {
    auto state = node_->context.state->lock_or_throw();
    throw std::runtime_error("failure while holding the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(ask(request_text("GET", "/status")).answered);
  EXPECT_FALSE(ask(request_text("GET", "/chain", kAuth)).answered);
  auto job = ask(request_text("POST", "/transactions", kJson + kAuth, transaction_json(cheap_tx(1))));
  EXPECT_EQ(job.status, 400u);
  EXPECT_TRUE(job.body.starts_with("{\"error\":\"blocking job failed")) << job.body;
  // Nor is a posted block's refusal taken from the damaged state's view.
  Block late = mine_next(node_->context.view->get()->chain.to_vector(), keypair(1).address);
  late.difficulty += 1;
  auto block = ask(request_text("POST", "/blocks", kJson + kAuth, block_json(late)));
  EXPECT_EQ(block.status, 400u);
  EXPECT_TRUE(block.body.starts_with("{\"error\":\"blocking job failed")) << block.body;
  EXPECT_EQ(ask(request_text("GET", "/")).status, 200u);
  EXPECT_EQ(ask(request_text("GET", "/explorer")).status, 200u);
}

TEST(NodeStart, RefusalsComeBeforeTheDatabaseIsTouched) {
  TempDir dir;
  struct Case {
    const char* why;
    const char* bind;
    std::string token;
    std::vector<std::string> peers;
    const char* error;
  } cases[] = {
      {"short token", "127.0.0.1", std::string(31, 'a'), {}, "loopback and strong RPC token required"},
      {"public bind", "0.0.0.0", kToken, {}, "loopback and strong RPC token required"},
      {"nine peers", "127.0.0.1", kToken, std::vector<std::string>(9, "http://127.0.0.1:1/"), "peer limit"},
      {"remote peer", "127.0.0.1", kToken, {"http://10.0.0.5:18880/"},
       "use loopback peers through authenticated SSH tunnels"},
  };
  for (const auto& c : cases) {
    NodeOptions options;
    options.db = dir.path() / "data" / "node.db";
    options.bind = {boost::asio::ip::make_address(c.bind), 0};
    options.token = SecretBytes(std::string_view(c.token));
    options.peers = c.peers;
    auto r = start_node(options, nullptr);
    ASSERT_FALSE(r.has_value()) << c.why;
    EXPECT_EQ(r.error().message, c.error) << c.why;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data")) << c.why;
  }

  // A port already in use fails after the store was opened, with the
  // system's words and no banner.
  NodeOptions first;
  first.db = dir.path() / "one.db";
  first.bind = {boost::asio::ip::make_address("127.0.0.1"), 0};
  first.token = SecretBytes(std::string_view(kToken));
  auto running = start_node(first, nullptr, ServerOptions::with_threads(1, 1));
  ASSERT_TRUE(running.has_value()) << running.error().message;
  NodeOptions clash = first;
  clash.db = dir.path() / "two.db";
  clash.bind = running->local;
  std::FILE* banner = std::tmpfile();
  auto refused = start_node(clash, banner);
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().message.empty());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "two.db"));
  EXPECT_EQ(std::ftell(banner), 0L);
  std::fclose(banner);
  running->server->stop();
}

}  // namespace
}  // namespace zuv::node
