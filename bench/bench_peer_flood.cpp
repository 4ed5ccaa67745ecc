// A peer that offers, every pass, 64 transactions whose proofs fail only a
// whole run of the verifier, next to a real miner on the same node. Such a
// peer passes the listener-owner rule when it is the node's own user's (a
// tunnel to a remote node, a peer process gone bad), so what its offers cost
// the node is measured here.
//
// 64 shields, each from a funder of its own, are proven once (a few
// seconds each, minutes in all); each is offered with the next one's proof,
// so every offer gets past the rules before the verifier and none stands in
// another's way: each costs a verifier run, under the lock before, without
// it now. The fake peer answers its status with the node's own tip
// (as anyone may read it), so each pass goes straight to its mempool: the
// same 64 bodies every pass (`same`), or new ones every pass (`fresh`, the
// default: one byte of each proof's last scalar changed, so every offer
// costs a whole verifier run again).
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

// 64 shields, each from a funder of its own (nonce 0), each with the next
// one's proof: each reaches the verifier, whatever happens to the others,
// as it did under the lock before.
struct BadOffers {
  std::vector<Transaction> bases;
  std::size_t last_element = 0;  // byte offset of the proofs' last element (all have two actions)

  static testing::Keypair funder(std::size_t k) { return keypair(static_cast<std::uint8_t>(100 + k)); }

  static BadOffers make() {
    const orchard::SpendingKey alice = testing::spending_key(0x11);
    std::vector<Transaction> shields;
    for (std::size_t k = 0; k < kOffers; ++k) {
      const testing::Keypair payer = funder(k);
      const FundingKey key = testing::funding_key(payer);
      const std::vector<ShieldedOutput> outputs{{testing::external_address(alice), 1000}};
      shields.push_back(testing::must(build_transaction(ShieldOperation{payer.public_hex, 0, 1000}, 10, alice,
                                                        NoteCommitmentTree{}, {}, outputs, &key)));
    }
    BadOffers b;
    for (std::size_t k = 0; k < kOffers; ++k) {
      Transaction t = shields[k];
      t.bundle.proof = shields[(k + 1) % kOffers].bundle.proof;
      b.bases.push_back(std::move(t));
    }
    // The proof is hex; its elements are 32 bytes, then zero padding.
    const std::string& proof = b.bases.front().bundle.proof;
    std::size_t bytes = proof.size() / 2;
    while (bytes > 0 && proof.compare(2 * (bytes - 1), 2, "00") == 0) --bytes;
    b.last_element = (bytes - 1) / 32 * 32;
    return b;
  }

  // Offer k in its n-th form: n = 0 is the base; after it, one of the 31 low
  // bytes of the proof's last element (a scalar, little-endian, so it stays
  // below the modulus) changed.
  Transaction variant(std::size_t k, std::uint64_t n) const {
    Transaction t = bases[k];
    if (n == 0) return t;
    const std::size_t at = 2 * (last_element + (n - 1) % 31);
    const unsigned byte = static_cast<unsigned>(std::stoul(t.bundle.proof.substr(at, 2), nullptr, 16)) ^
                          static_cast<unsigned>(1 + ((n - 1) / 31) % 255);
    static constexpr char kDigits[] = "0123456789abcdef";
    t.bundle.proof[at] = kDigits[byte >> 4];
    t.bundle.proof[at + 1] = kDigits[byte & 15];
    return t;
  }
};

// The fake peer: status with the node's tip once it is known, its mempool
// 64 variants a pass.
struct FakePeer {
  const BadOffers* offers = nullptr;
  bool fresh = true;
  std::atomic<std::uint64_t> passes{0};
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
              const std::uint64_t pass = passes++;
              std::string body = "[";
              for (std::size_t k = 0; k < kOffers; ++k) {
                if (k > 0) body += ",";
                write_transaction_json(body, offers->variant(k, fresh ? pass : 0));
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
    // The funders as matured payouts would leave them, so that the offers
    // reach the verifier.
    auto s = node.context.state->lock_or_throw();
    for (std::size_t k = 0; k < kOffers; ++k) {
      s->chain_state.accounts.insert_or_assign(BadOffers::funder(k).address, TransparentAccount{100'000, 0});
      s->chain_state.issued += 100'000;
    }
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
    peer->node_view.store(nullptr);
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

  std::fprintf(stderr, "proving %zu shields...\n", kOffers);
  const auto proving = Clock::now();
  const BadOffers offers = BadOffers::make();
  std::fprintf(stderr, "proved in %.0f s\n", ms_since(proving) / 1e3);
  // What the verifier takes to refuse one, and that every form is refused
  // by it: measured in this run, beside the figures.
  std::vector<double> verify;
  for (std::uint64_t n = 0; n < 4; ++n) {
    VerifiedTransactionCache cache;
    const auto t0 = Clock::now();
    auto checked = check_transaction(offers.variant(static_cast<std::size_t>(n), n), cache);
    verify.push_back(ms_since(t0));
    if (checked || checked.error().message != "invalid Halo2 proof: proof does not match the public inputs") {
      std::fprintf(stderr, "form %llu is not refused by the verifier: %s\n", static_cast<unsigned long long>(n),
                   checked ? "accepted" : checked.error().message.c_str());
      return 1;
    }
  }
  std::sort(verify.begin(), verify.end());
  const double verify_ms = verify[verify.size() / 2];

  FakePeer peer;
  peer.offers = &offers;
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
