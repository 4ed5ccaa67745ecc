// A peer that offers, every pass, 64 transactions whose proofs fail only a
// whole run of the verifier, next to a real miner on the same node. Such a
// peer passes the listener-owner rule when it is the node's own user's (a
// tunnel to a remote node, a peer process gone bad), so what its offers cost
// the node is measured here.
//
// Two shields of one funder are proven once (a few seconds each); the
// borrowed transaction is one of them with the other's proof, and its
// variants change one byte of the proof's last scalar, so each is a new body
// that the verifier refuses. The fake peer answers its status with the
// node's own tip (as anyone may read it), so each pass goes straight to its
// mempool: 64 variants, new ones every pass (`fresh`, the default: every one
// costs a verifier run) or the same 64 every pass (`same`).
//
// Each round runs the miner of the `mine` command (template, one worker,
// the same posting) for `seconds` on a new node without the peer, the
// yardstick, and for as long on a new node with it, the two in swapped order
// every round. Prints, for each run, the miner's block posts and the slowest
// and median post; the peer's passes; the bodies the node refused and
// remembered; and, per round, slowest and median with the peer over without
// (goal: the slowest within 2), with the verifier's time measured in the
// same run and the load average.
//   build/bench/bench_peer_flood [seconds=30] [rounds=2] [fresh|same]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/load_average.hpp"
#include "cli/mine_command.hpp"
#include "cli/miner.hpp"
#include "common/tests/temp_dir.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/check_transaction.hpp"
#include "core/consensus/genesis.hpp"
#include "core/json/json_value.hpp"
#include "core/json/json_writer.hpp"
#include "core/tests/consensus_fixture.hpp"
#include "core/tests/shielded_fixture.hpp"
#include "net/node_client.hpp"
#include "node/http_server.hpp"
#include "node/routes.hpp"
#include "node/run_node.hpp"

namespace zuv::node {
namespace {

using Clock = std::chrono::steady_clock;
using testing::keypair;

const std::string kToken = "0123456789abcdefghijklmnopqrstuv";
constexpr std::size_t kOffers = 64;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Borrowed {
  Transaction base;            // a shield with another shield's proof
  std::size_t last_scalar = 0;  // where the proof's last nonzero element starts

  static Borrowed make() {
    const testing::Keypair funder = keypair(7);
    const FundingKey key = testing::funding_key(funder);
    const orchard::SpendingKey alice = testing::spending_key(0x11);
    auto shield_of = [&](std::uint64_t amount) {
      const std::vector<ShieldedOutput> outputs{{testing::external_address(alice), amount}};
      return testing::must(build_transaction(ShieldOperation{funder.public_hex, 0, amount}, 10, alice,
                                             NoteCommitmentTree{}, {}, outputs, &key));
    };
    Borrowed b;
    b.base = shield_of(5000);
    b.base.bundle.proof = shield_of(4000).bundle.proof;
    const auto& proof = b.base.bundle.proof;
    std::size_t last = proof.size();
    while (last > 0 && proof[last - 1] == 0) --last;
    b.last_scalar = (last - 1) / 32 * 32;
    return b;
  }

  // The n-th variant: one of the scalar's 31 low bytes changed (its top
  // byte kept, so it stays below the modulus).
  Transaction variant(std::uint64_t n) const {
    Transaction t = base;
    t.bundle.proof[last_scalar + n % 31] ^= static_cast<std::uint8_t>(1 + (n / 31) % 255);
    return t;
  }
};

// The fake peer: status with the node's tip once it is known, its mempool
// 64 variants a pass.
struct FakePeer {
  const Borrowed* borrowed = nullptr;
  bool fresh = true;
  std::atomic<std::uint64_t> passes{0};
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::shared_ptr<const PublishedView>> node_view;  // of the node running now, if any

  std::shared_ptr<Router> router() {
    auto r = std::make_shared<Router>();
    const auto json = [](std::string body) { return Reply{200, "application/json", std::move(body), {}}; };
    r->add({http::verb::get, "/status", BodyUse::none, [this, json](const RequestView&) -> Outcome {
              std::string tip = block_id(genesis_block());
              if (const auto node = node_view.load()) {
                const auto v = node->get();
                tip = v->chain.id(v->chain.size() - 1);
              }
              JsonValue status = JsonValue::object();
              status.set("network", std::string(CHAIN_NETWORK)).set("tip", tip).set("chain_work", "1");
              return json(status.dump());
            }});
    r->add({http::verb::get, "/mempool", BodyUse::none, [this, json](const RequestView&) -> Outcome {
              ++passes;
              const std::uint64_t first = fresh ? next.fetch_add(kOffers) : 0;
              std::string body = "[";
              for (std::size_t i = 0; i < kOffers; ++i) {
                if (i > 0) body += ",";
                write_transaction_json(body, borrowed->variant(first + i));
              }
              return json(body + "]");
            }});
    return r;
  }
};

struct RunFigures {
  std::size_t posts = 0;
  double slowest_ms = 0;
  double median_ms = 0;
  std::uint64_t passes = 0;
  std::size_t remembered = 0;
};

// One run of the miner on a new node, with the fake peer or without.
RunFigures run(int seconds, FakePeer* peer, const std::string& peer_url) {
  TempDir dir;
  NodeOptions options;
  options.db = dir.path() / "data" / "node.db";
  options.bind = {boost::asio::ip::make_address("127.0.0.1"), 0};
  options.token = SecretBytes(std::string_view(kToken));
  if (peer != nullptr) options.peers = {peer_url};
  auto started = start_node(options, nullptr);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    std::exit(1);
  }
  RunningNode node = std::move(*started);
  {
    // The funder as matured payouts would leave it, so that the offers reach
    // the verifier.
    auto s = node.context.state->lock_or_throw();
    s->chain_state.accounts.insert_or_assign(keypair(7).address, TransparentAccount{1'000'000, 0});
    s->chain_state.issued += 1'000'000;
    s->mempool.reset(s->chain_state);
    publish(*s);
  }
  const std::uint64_t passes_before = peer != nullptr ? peer->passes.load() : 0;
  if (peer != nullptr) peer->node_view = node.context.view;

  auto client = net::NodeClient::create("http://127.0.0.1:" + std::to_string(node.local.port()), kToken,
                                        {.timeout = cli::kMinerRequestTimeout});
  const std::string address = keypair(1).address;
  std::vector<double> posts;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    auto tmpl = cli::fetch_template(*client, address, cli::BlockRetry{}, [](const Error&) {});
    if (!tmpl) {
      std::fprintf(stderr, "miner: %s\n", tmpl.error().message.c_str());
      std::exit(1);
    }
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> hashes{0};
    const auto block = cli::run_mining_workers(*tmpl, 1, Clock::now(), stop, hashes, 100);
    if (!block) continue;
    const auto t0 = Clock::now();
    auto posted = cli::post_found_block(*client, *block);
    posts.push_back(ms_since(t0));
    if (!posted) {
      std::fprintf(stderr, "miner: %s\n", posted.error().message.c_str());
      std::exit(1);
    }
  }
  RunFigures f;
  if (peer != nullptr) {
    peer->node_view = nullptr;
    f.passes = peer->passes.load() - passes_before;
  }
  f.remembered = node.context.refused->size();
  node.server->stop();
  f.posts = posts.size();
  if (!posts.empty()) {
    std::sort(posts.begin(), posts.end());
    f.slowest_ms = posts.back();
    f.median_ms = posts[posts.size() / 2];
  }
  return f;
}

void print_run(const char* what, const RunFigures& f) {
  std::printf("  %-12s %4zu posts, slowest %7.1f ms, median %5.1f ms; peer passes %3llu; bodies remembered %zu\n",
              what, f.posts, f.slowest_ms, f.median_ms, static_cast<unsigned long long>(f.passes), f.remembered);
}

}  // namespace
}  // namespace zuv::node

int main(int argc, char** argv) {
  using namespace zuv;
  using namespace zuv::node;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  const std::string mode = argc > 3 ? argv[3] : "fresh";
  if (seconds <= 0 || rounds <= 0 || (mode != "fresh" && mode != "same")) {
    std::fprintf(stderr, "usage: bench_peer_flood [seconds] [rounds] [fresh|same]\n");
    return 2;
  }

  std::fprintf(stderr, "proving two shields...\n");
  const Borrowed borrowed = Borrowed::make();
  // The verifier's time for one refusal, and that each variant is refused by
  // it: measured in this run, beside the figures.
  double verify_ms = 0;
  for (std::uint64_t n = 0; n < 4; ++n) {
    VerifiedTransactionCache cache;
    const auto t0 = Clock::now();
    auto checked = check_transaction(borrowed.variant(n), cache);
    verify_ms = std::max(verify_ms, ms_since(t0));
    if (checked || checked.error().message.find("invalid Halo2 proof") == std::string::npos) {
      std::fprintf(stderr, "variant %llu is not refused by the verifier: %s\n", static_cast<unsigned long long>(n),
                   checked ? "accepted" : checked.error().message.c_str());
      return 1;
    }
  }

  FakePeer peer;
  peer.borrowed = &borrowed;
  peer.fresh = mode == "fresh";
  HttpServer server(peer.router());
  auto bound = server.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  if (!bound) {
    std::fprintf(stderr, "%s\n", bound.error().message.c_str());
    return 1;
  }
  server.start();
  const std::string peer_url = "http://127.0.0.1:" + std::to_string(bound->port());

  std::printf("peer offering %zu bad-proof transactions a pass (%s), one verifier refusal %.1f ms; %d s a run\n",
              kOffers, mode.c_str(), verify_ms, seconds);
  std::vector<double> slowest_ratios, median_ratios;
  for (int r = 0; r < rounds; ++r) {
    RunFigures without, with;
    if (r % 2 == 0) {
      without = run(seconds, nullptr, peer_url);
      with = run(seconds, &peer, peer_url);
    } else {
      with = run(seconds, &peer, peer_url);
      without = run(seconds, nullptr, peer_url);
    }
    std::printf("round %d (%s first):\n", r + 1, r % 2 == 0 ? "without" : "with");
    print_run("without peer", without);
    print_run("with peer", with);
    slowest_ratios.push_back(with.slowest_ms / without.slowest_ms);
    median_ratios.push_back(with.median_ms / without.median_ms);
    std::printf("  with over without: slowest %.2f, median %.2f\n", slowest_ratios.back(), median_ratios.back());
  }
  server.stop();
  std::sort(slowest_ratios.begin(), slowest_ratios.end());
  std::sort(median_ratios.begin(), median_ratios.end());
  std::printf("slowest post with the peer over without: min %.2f, median %.2f (goal: at most 2); "
              "median post: min %.2f, median %.2f; load average %s\n",
              slowest_ratios.front(), slowest_ratios[slowest_ratios.size() / 2], median_ratios.front(),
              median_ratios[median_ratios.size() / 2], bench::load_average().c_str());
  return 0;
}
