// A token holder's flood of posted blocks whose transactions carry other
// transactions' proofs, next to a real miner, on a node over loopback.
//
// Four funded accounts each shield twice (eight proofs made once, a few
// seconds each); a borrowed transaction is one of those shields with
// another one's proof, so there are 56 distinct ones, each refused only by
// a whole run of the verifier. `clients` threads (160 by default) each post,
// without pause, a block on the node's tip at its difficulty holding four of
// them (one per account), chosen in turn, every block's bytes new. Meanwhile
// the miner of the `mine` command (fetch_template, the workers,
// post_found_block) mines on the same node with one worker thread.
//
// With `empty` as its third argument the flood's blocks hold no
// transactions and carry a fault the rules before the proof of work find:
// every other one a wrong difficulty, the rest built on the tip's parent;
// each has a new nonce and none is mined (a node that hashed them would pay
// one Argon2id hash a post).
//
// Prints the flood's posts and their answers (400, 503, other), how many of
// its transactions reached the verifier, the proof-of-work hashes the node
// computed for posted blocks, and the miner's rounds, found blocks, accepted
// and rejected (the goal: rejected=0), with the longest post of a found
// block.
//   build/bench/bench_block_flood [seconds=120] [clients=160] [borrowed|empty]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cli/mine_command.hpp"
#include "cli/miner.hpp"
#include "common/tests/temp_dir.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/chain.hpp"
#include "core/json/json_writer.hpp"
#include "core/tests/consensus_fixture.hpp"
#include "core/tests/shielded_fixture.hpp"
#include "net/node_client.hpp"
#include "node/routes.hpp"
#include "node/run_node.hpp"
#include "node/tests/http_client.hpp"

namespace zuv::node {
namespace {

using testing::keypair;

const std::string kToken = "0123456789abcdefghijklmnopqrstuv";
const std::string kHeaders = "Content-Type: application/json\r\nAuthorization: Bearer " + kToken + "\r\n";
constexpr int kAccounts = 4;

struct Shield {
  int account;
  Transaction transaction;
};

std::vector<Shield> make_shields() {
  const orchard::SpendingKey alice = testing::spending_key(0x11);
  std::vector<Shield> out;
  for (int a = 0; a < kAccounts; ++a) {
    const testing::Keypair funder = keypair(static_cast<std::uint8_t>(20 + a));
    const FundingKey key = testing::funding_key(funder);
    for (std::uint64_t amount : {5000u, 4000u}) {
      const std::vector<ShieldedOutput> outputs{{testing::external_address(alice), amount}};
      out.push_back({a, testing::must(build_transaction(ShieldOperation{funder.public_hex, 0, amount}, 10, alice,
                                                        NoteCommitmentTree{}, {}, outputs, &key))});
    }
  }
  return out;
}

}  // namespace
}  // namespace zuv::node

int main(int argc, char** argv) {
  using namespace zuv;
  using namespace zuv::node;
  using Clock = std::chrono::steady_clock;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 160;
  const bool empty = argc > 3 && std::string(argv[3]) == "empty";
  if (argc > 3 && !empty && std::string(argv[3]) != "borrowed") {
    std::fprintf(stderr, "the third argument is borrowed or empty\n");
    return 2;
  }

  std::vector<Shield> shields;
  if (!empty) {
    std::fprintf(stderr, "proving eight shields...\n");
    shields = make_shields();
  }
  // Per account, every shield of it with every other shield's proof.
  std::vector<std::vector<Transaction>> borrowed(kAccounts);
  for (const Shield& s : shields) {
    for (const Shield& other : shields) {
      if (&other == &s) continue;
      Transaction t = s.transaction;
      t.bundle.proof = other.transaction.bundle.proof;
      borrowed[static_cast<std::size_t>(s.account)].push_back(std::move(t));
    }
  }

  TempDir dir;
  NodeOptions options;
  options.db = dir.path() / "data" / "node.db";
  options.bind = {boost::asio::ip::make_address("127.0.0.1"), 0};
  options.token = SecretBytes(std::string_view(kToken));
  auto started = start_node(options, nullptr);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    return 1;
  }
  RunningNode node = std::move(*started);
  {
    // The accounts as matured payouts would leave them, so that the flood's
    // transactions reach the verifier.
    auto s = node.context.state->lock_or_throw();
    for (int a = 0; a < kAccounts; ++a) {
      s->chain_state.accounts.insert_or_assign(keypair(static_cast<std::uint8_t>(20 + a)).address,
                                               TransparentAccount{1'000'000, 0});
      s->chain_state.issued += 1'000'000;
    }
    s->mempool.reset(s->chain_state);
    publish(*s);
  }
  const auto port = node.local.port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  const std::uint64_t hashes_before = posted_block_proof_of_work_hashes();

  std::atomic<std::uint64_t> posts{0}, refused{0}, busy{0}, other{0}, turn{0};
  std::vector<std::thread> flood;
  for (int c = 0; c < clients; ++c) {
    flood.emplace_back([&, c] {
      const std::string miner = keypair(static_cast<std::uint8_t>(40 + c % 100)).address;
      while (Clock::now() < end) {
        const std::vector<Block> chain = node.context.view->get()->chain.to_vector();
        const std::uint64_t n = turn++;
        if (empty) {
          const bool stale = n % 2 == 1 && chain.size() > 1;
          const std::span<const Block> base(chain.data(), chain.size() - (stale ? 1 : 0));
          auto block = next_block_template(base, miner, {}, chain.back().timestamp + 1 + n % 60);
          if (!block) continue;
          if (!stale) block->difficulty += 1;
          block->nonce = n;
          http_test::RawClient client(port);
          const auto reply = client.exchange(http_test::request_text("POST", "/blocks", kHeaders, block_json(*block)));
          ++posts;
          (reply.status == 400 ? refused : reply.status == 503 ? busy : other)++;
          continue;
        }
        std::vector<Transaction> txs;
        for (int a = 0; a < kAccounts; ++a) {
          const auto& list = borrowed[static_cast<std::size_t>(a)];
          txs.push_back(list[(n + static_cast<std::uint64_t>(a)) % list.size()]);
        }
        auto block = next_block_template(chain, miner, std::move(txs), chain.back().timestamp + 1 + n % 60);
        if (!block) continue;
        block->nonce = n * 7919;  // the clients search apart
        while (!check_proof_of_work(*block) && Clock::now() < end) ++block->nonce;
        http_test::RawClient client(port);
        const auto reply = client.exchange(http_test::request_text("POST", "/blocks", kHeaders, block_json(*block)));
        ++posts;
        if (reply.status == 400) {
          ++refused;
        } else if (reply.status == 503) {
          ++busy;
        } else {
          ++other;
        }
      }
    });
  }

  // The miner, as `mine` runs it, one worker.
  auto client = net::NodeClient::create(url, kToken, {.timeout = cli::kMinerRequestTimeout});
  const std::string address = keypair(1).address;
  int rounds = 0, found = 0, accepted = 0, rejected = 0;
  double longest_post = 0;
  while (Clock::now() < end) {
    auto tmpl = cli::fetch_template(*client, address, cli::BlockRetry{}, [](const Error& e) {
      std::fprintf(stderr, "miner: %s; asking again\n", e.message.c_str());
    });
    if (!tmpl) {
      std::fprintf(stderr, "miner: %s\n", tmpl.error().message.c_str());
      break;
    }
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> hashes{0};
    const auto block = cli::run_mining_workers(*tmpl, 1, Clock::now(), stop, hashes, 100);
    ++rounds;
    if (!block) continue;
    ++found;
    const auto t0 = Clock::now();
    auto posted = cli::post_found_block(*client, *block);
    longest_post = std::max(longest_post, std::chrono::duration<double>(Clock::now() - t0).count());
    if (!posted) {
      std::fprintf(stderr, "miner: %s\n", posted.error().message.c_str());
      break;
    }
    (*posted ? accepted : rejected)++;
  }
  for (auto& t : flood) t.join();
  const auto height = node.context.view->get()->chain.size() - 1;
  std::printf("flood: %d clients, %llu block posts: %llu refused (400), %llu busy (503), %llu other; "
              "refused bodies remembered: %zu blocks, %zu transactions\n",
              clients, static_cast<unsigned long long>(posts.load()), static_cast<unsigned long long>(refused.load()),
              static_cast<unsigned long long>(busy.load()), static_cast<unsigned long long>(other.load()),
              node.context.refused_blocks->size(), node.context.refused->size());
  std::printf("node: %llu proof-of-work hashes of posted blocks during the run\n",
              static_cast<unsigned long long>(posted_block_proof_of_work_hashes() - hashes_before));
  std::printf("miner: %d rounds, %d found, accepted=%d rejected=%d, longest post of a found block %.0f ms; "
              "chain height %zu\n",
              rounds, found, accepted, rejected, 1e3 * longest_post, height);
  node.server->stop();
  return rejected == 0 ? 0 : 1;
}
