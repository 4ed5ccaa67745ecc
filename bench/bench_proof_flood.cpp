// A block post to a node that a token holder floods with transactions
// carrying another transaction's proof: every body differs (white space),
// so each costs one whole run of the verifier.
//
// BlockPostIdle: POST /blocks of the next block on a real node over
// loopback, nothing else running; the yardstick.
// BlockPostDuringFlood: the same while 16 clients post borrowed-proof bodies
// without pause. The goal is a block post within about one verification of
// the idle one and never a 503. Counters: the flood's posts answered, how
// many of them were 503, the block posts answered 503 (must be 0), and the
// verification time measured in the same run (verify_ms) for comparison.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/temp_dir.hpp"
#include "core/consensus/check_transaction.hpp"
#include "core/json/json_writer.hpp"
#include "core/tests/consensus_fixture.hpp"
#include "core/tests/shielded_fixture.hpp"
#include "node/run_node.hpp"
#include "node/tests/http_client.hpp"

namespace zuv::node {
namespace {

using testing::keypair;
using testing::mine_next;

const std::string kToken = "0123456789abcdefghijklmnopqrstuv";
const std::string kHeaders = "Content-Type: application/json\r\nAuthorization: Bearer " + kToken + "\r\n";

struct FloodNode {
  TempDir dir;
  std::unique_ptr<RunningNode> node;
  testing::Keypair funder = keypair(7);
  FundingKey funder_key = testing::funding_key(funder);
  orchard::SpendingKey alice = testing::spending_key(0x11);
  std::string borrowed_body;
  double verify_seconds = 0;

  Transaction shield_of(std::uint64_t amount) const {
    const std::vector<ShieldedOutput> outputs{{testing::external_address(alice), amount}};
    return testing::must(build_transaction(ShieldOperation{funder.public_hex, 0, amount}, 10, alice,
                                           NoteCommitmentTree{}, {}, outputs, &funder_key));
  }

  FloodNode() {
    Transaction borrowed = shield_of(5000);
    borrowed.bundle.proof = shield_of(4000).bundle.proof;
    borrowed_body = transaction_json(borrowed);
    VerifiedTransactionCache cache;
    const auto start = std::chrono::steady_clock::now();
    if (check_transaction(borrowed, cache)) std::abort();  // it must fail at the proof
    verify_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    NodeOptions options;
    options.db = dir.path() / "data" / "node.db";
    options.bind = {boost::asio::ip::make_address("127.0.0.1"), 0};
    options.token = SecretBytes(std::string_view(kToken));
    auto started = start_node(options, nullptr);
    if (!started) std::abort();
    node = std::make_unique<RunningNode>(std::move(*started));
    // The funder's account as matured payouts would leave it, so that the
    // flood's bodies reach the verifier.
    auto s = node->context.state->lock_or_throw();
    s->chain_state.accounts.insert_or_assign(funder.address, TransparentAccount{1'000'000, 0});
    s->chain_state.issued += 1'000'000;
    s->mempool.reset(s->chain_state);
    publish(*s);
  }

  Block next_block() {
    auto s = node->context.state->lock_or_throw();
    return mine_next(s->chain.to_vector(), keypair(2).address);
  }

  // Posts the next block; its round trip in seconds, or a negative number
  // for a 503.
  double post_block() {
    const Block block = next_block();
    http_test::RawClient client(node->local.port());
    const auto start = std::chrono::steady_clock::now();
    const auto reply = client.exchange(http_test::request_text("POST", "/blocks", kHeaders, block_json(block)));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (reply.status == 503) return -1;
    if (reply.status != 200) std::abort();
    return took;
  }
};

FloodNode& flood_node() {
  static FloodNode n;
  return n;
}

void BM_BlockPostIdle(benchmark::State& bench) {
  FloodNode& n = flood_node();
  for (auto _ : bench) {
    const double took = n.post_block();
    if (took < 0) bench.SkipWithError("503 on an idle node");
    bench.SetIterationTime(took);
  }
  bench.counters["verify_ms"] = 1e3 * n.verify_seconds;
}
BENCHMARK(BM_BlockPostIdle)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_BlockPostDuringFlood(benchmark::State& bench) {
  FloodNode& n = flood_node();
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> posts{0}, busy{0}, spaces{1};
  std::vector<std::thread> flood;
  for (int t = 0; t < 16; ++t) {
    flood.emplace_back([&] {
      while (!stop) {
        const std::string body = "{" + std::string(spaces++, ' ') + n.borrowed_body.substr(1);
        http_test::RawClient client(n.node->local.port());
        const auto reply = client.exchange(http_test::request_text("POST", "/transactions", kHeaders, body));
        ++posts;
        if (reply.status == 503) ++busy;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood under way
  int blocks_busy = 0;
  for (auto _ : bench) {
    const double took = n.post_block();
    if (took < 0) {
      ++blocks_busy;
      bench.SetIterationTime(0);
      continue;
    }
    bench.SetIterationTime(took);
  }
  stop = true;
  for (auto& t : flood) t.join();
  bench.counters["flood_posts"] = static_cast<double>(posts.load());
  bench.counters["flood_503"] = static_cast<double>(busy.load());
  bench.counters["block_503"] = blocks_busy;
  bench.counters["verify_ms"] = 1e3 * n.verify_seconds;
}
BENCHMARK(BM_BlockPostDuringFlood)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zuv::node
