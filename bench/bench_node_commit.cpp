// The node's block commit as the chain grows, and its readers during a
// commit.
//
// BlockCommit: submit_block of one new block (validation, the SQLite write,
// the swap and the re-admission) on a 2,000-block chain and on a 100-block
// chain, interleaved: every iteration commits one block to each chain, the
// order swapped every iteration, on one core (bench/one_core.hpp); the
// 100-block chain is the yardstick. Counters: each chain's mean commit, their
// ratio (long over short; goal: flat, about 1), and the min and median
// of that ratio over groups of 20 iterations. Every 10th block of both
// chains carries a shielding transaction. The databases live on /dev/shm
// when there is one, so the disk's sync time does not hide what the chain's
// length costs.
//
// Status: GET /status on a real node over loopback, idle, and while a
// background thread keeps posting blocks to it whose commit re-admits a
// pool of 64 shielding transactions with note commitments (each admission
// appends to the note tree). The idle latency of the same run is the
// yardstick; the goal is within 2x. Counters: the commits and their mean
// time (the POST round trip), the samples taken while a commit was running,
// their mean and their maximum.
//
// StartUp: the node's start-up on a stored 2,000-block chain, alone and
// with every canonical row written back (described at the benchmark).
//
// Transactions are checked by a stand-in that accepts everything (their
// proofs are cached in a real node); every other rule runs.
//
// Every folder the program makes lives in one folder of its own, removed
// when the program ends however it ends: on a normal exit by its owner, on
// an abort, a signal or a kill by a watcher process that waits for this one
// to end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/one_core.hpp"
#include "common/hex.hpp"
#include "core/consensus/apply_block.hpp"
#include "core/json/json_writer.hpp"
#include "core/tests/consensus_fixture.hpp"
#include "node/chain_store.hpp"
#include "node/node_state.hpp"
#include "node/run_node.hpp"
#include "node/tests/http_client.hpp"

namespace zuv::node {
namespace {

using testing::accept_all;
using testing::keypair;
using testing::mine_next;
using testing::shield_transaction;

// Starts a process that removes `dir` once this one has ended, however it
// ends: it waits on a pipe whose only writer is this process (never written,
// closed by the kernel at our end). It runs in a session of its own, so a
// Ctrl-C meant for us does not end it first. Without it (no pipe or no
// process to be had) only a normal exit removes the folder.
void remove_after_exit(const std::filesystem::path& dir) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  const char* path = dir.c_str();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // The read end becomes standard input and survives exec; the write end closes.
    if (fds[0] == 0) {
      ::fcntl(0, F_SETFD, 0);
    } else {
      ::dup2(fds[0], 0);
    }
    ::execl("/bin/sh", "sh", "-c", "read -r _; rm -rf -- \"$1\"", "sh", path, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[0]);
  if (pid < 0) ::close(fds[1]);
  // Otherwise the write end stays open, unwritten, until this process ends.
}

// The one folder of this process, on /dev/shm when there is one.
class ScratchRoot {
 public:
  ScratchRoot() {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    dir_ = base / ("zuv-bench-node-commit-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    remove_after_exit(dir_);
  }
  ~ScratchRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

const std::filesystem::path& scratch_root() {
  static const ScratchRoot root;
  return root.dir();
}
// Made before main, while this is the only thread (the watcher is forked
// then) and before every static that holds a database in it, so it is also
// removed after them.
const std::filesystem::path& g_scratch_root = scratch_root();

std::filesystem::path scratch_folder(const std::string& name) {
  const auto dir = g_scratch_root / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A failure the benchmark cannot go on from: says what failed and aborts
// (the watcher removes the folder).
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench_node_commit: %s\n", what);
  std::abort();
}

// A shield of keypair(1) with `nonce`, naming the newest anchor of `state`;
// its note commitments are told apart by the nonce.
Transaction shield(std::uint64_t nonce, const ChainState& state) {
  return shield_transaction(keypair(1), nonce, 1'000, 10, 10'000 + nonce, to_hex(tree_root(state.pool.tree)));
}

// A chain of `length` blocks mined to keypair(1); from block 12 on (its
// first payout has matured) every 10th block carries one shield.
std::vector<Block> build_chain(std::size_t length, std::uint64_t& nonce) {
  std::vector<Block> chain{genesis_block()};
  ChainState state;
  while (chain.size() < length) {
    std::vector<Transaction> txs;
    if (chain.size() >= 12 && chain.size() % 10 == 0) txs.push_back(shield(nonce++, state));
    chain.push_back(mine_next(chain, keypair(1).address, std::move(txs)));
    auto next = apply_block(state, std::span(chain).first(chain.size() - 1), chain.back(), accept_all);
    if (!next) fail("a block of the chain does not apply");
    state = std::move(*next);
  }
  return chain;
}

struct CommitSetup {
  std::filesystem::path dir;
  NodeState state;
  std::uint64_t nonce = 0;
};

std::unique_ptr<CommitSetup> commit_setup(std::size_t length) {
  auto s = std::make_unique<CommitSetup>();
  s->dir = scratch_folder("commit-" + std::to_string(length));
  const std::vector<Block> chain = build_chain(length, s->nonce);
  auto opened = open_node_database(s->dir / "node.db", accept_all);
  if (!opened) fail("the database does not open");
  s->state = std::move(*opened);
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (!submit_block(s->state, chain[i])) fail("a block of the chain is refused");
  }
  return s;
}

// The next block of `s` (a shield in it), mined outside the timing.
Block next_commit_block(CommitSetup& s) {
  std::vector<Transaction> txs{shield(s.nonce++, s.state.chain_state)};
  return mine_next(s.state.chain, keypair(2).address, std::move(txs));
}

// Seconds of one submit_block, or nothing (and the benchmark stopped) when refused.
std::optional<double> timed_commit(benchmark::State& bench, CommitSetup& s, const Block& block) {
  const auto start = std::chrono::steady_clock::now();
  auto r = submit_block(s.state, block);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    bench.SkipWithError(r.error().message.c_str());
    return std::nullopt;
  }
  return took;
}

void BM_BlockCommit(benchmark::State& bench) {
  const bench::OneCore core;
  static std::unique_ptr<CommitSetup> short_chain, long_chain;
  if (!short_chain) short_chain = commit_setup(100);
  if (!long_chain) long_chain = commit_setup(2000);
  double short_total = 0, long_total = 0, group_short = 0, group_long = 0;
  std::vector<double> group_ratios;
  bool long_first = false;
  std::int64_t i = 0;
  for (auto _ : bench) {
    const Block next_short = next_commit_block(*short_chain);
    const Block next_long = next_commit_block(*long_chain);
    std::optional<double> s, l;
    if (long_first) {
      l = timed_commit(bench, *long_chain, next_long);
      if (l) s = timed_commit(bench, *short_chain, next_short);
    } else {
      s = timed_commit(bench, *short_chain, next_short);
      if (s) l = timed_commit(bench, *long_chain, next_long);
    }
    if (!s || !l) break;
    long_first = !long_first;
    bench.SetIterationTime(*s + *l);
    short_total += *s;
    long_total += *l;
    group_short += *s;
    group_long += *l;
    if (++i % 20 == 0) {
      group_ratios.push_back(group_long / group_short);
      group_short = group_long = 0;
    }
  }
  const auto n = static_cast<double>(bench.iterations());
  bench.counters["short_ms"] = 1e3 * short_total / n;
  bench.counters["long_ms"] = 1e3 * long_total / n;
  bench.counters["ratio"] = long_total / short_total;
  if (!group_ratios.empty()) {
    std::sort(group_ratios.begin(), group_ratios.end());
    bench.counters["ratio_min"] = group_ratios.front();
    bench.counters["ratio_median"] = group_ratios[group_ratios.size() / 2];
  }
  bench.counters["short_blocks_at_end"] = static_cast<double>(short_chain->state.chain.size());
  bench.counters["long_blocks_at_end"] = static_cast<double>(long_chain->state.chain.size());
  bench.counters["core"] = core.cpu();
}
BENCHMARK(BM_BlockCommit)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// StartUp: open_node_database on a stored 2,000-block chain (the folder
// checks, the store's open, reading and replaying the chain, the size
// test). StartUpWritingBack: the same and then every canonical row written
// back in one transaction, as a start-up that rewrites the canonical index
// would; the figure beside StartUp is what writing back costs.
std::filesystem::path startup_store() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path dir = scratch_folder("startup");
    std::uint64_t nonce = 0;
    const std::vector<Block> chain = build_chain(2000, nonce);
    auto opened = open_node_database(dir / "node.db", accept_all);
    if (!opened) fail("the database does not open");
    for (std::size_t i = 1; i < chain.size(); ++i) {
      if (!submit_block(*opened, chain[i])) fail("a block of the chain is refused");
    }
    return dir / "node.db";
  }();
  return path;
}

void start_up(benchmark::State& bench, bool write_back) {
  const std::filesystem::path path = startup_store();
  for (auto _ : bench) {
    auto state = open_node_database(path, accept_all);
    if (!state) {
      bench.SkipWithError(state.error().message.c_str());
      break;
    }
    if (write_back) {
      SharedChain loaded = std::move(state->chain);
      state->chain = SharedChain();
      if (auto r = persist_canonical_suffix(*state, loaded); !r) {
        bench.SkipWithError(r.error().message.c_str());
        break;
      }
    }
    bench.PauseTiming();
    state = std::unexpected(Error("closed"));
    bench.ResumeTiming();
  }
}
void BM_StartUp(benchmark::State& bench) { start_up(bench, false); }
void BM_StartUpWritingBack(benchmark::State& bench) { start_up(bench, true); }
BENCHMARK(BM_StartUp)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpWritingBack)->Iterations(30)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ readers

const std::string kToken = "0123456789abcdef0123456789abcdef";

struct LiveNode {
  std::filesystem::path dir;
  std::unique_ptr<RunningNode> node;
  std::uint64_t nonce = 0;  // the next shield's

  LiveNode() {
    dir = scratch_folder("status");
    NodeOptions options;
    options.db = dir / "node.db";
    options.bind = {boost::asio::ip::make_address("127.0.0.1"), 0};
    options.token = SecretBytes(std::string_view(kToken));
    auto started = start_node(options, nullptr);
    if (!started) fail("the node does not start");
    node = std::make_unique<RunningNode>(std::move(*started));
    auto state = node->context.state->lock_or_throw();
    state->check = accept_all;
    std::vector<Block> chain = state->chain.to_vector();
    while (chain.size() < 12) chain.push_back(mine_next(chain, keypair(1).address));
    for (std::size_t i = 1; i < chain.size(); ++i) {
      if (!submit_block(*state, chain[i])) fail("a block of the chain is refused");
    }
  }
  ~LiveNode() { node->server->stop(); }

  // Fills the pool to 64 shields (the writers' lock is held meanwhile; the
  // readers do not need it) and gives the next block, carrying the first 8.
  Block next_block() {
    auto state = node->context.state->lock_or_throw();
    while (state->mempool.size() < kMempoolLimit) {
      if (!add_to_mempool(*state, shield(nonce++, state->chain_state))) fail("a shield is refused by the pool");
    }
    std::vector<Transaction> first(state->mempool.begin(), state->mempool.begin() + 8);
    return mine_next(state->chain, keypair(2).address, std::move(first));
  }
};

LiveNode& live_node() {
  static LiveNode n;
  return n;
}

std::string status_request() { return http_test::request_text("GET", "/status"); }

void BM_StatusIdle(benchmark::State& bench) {
  LiveNode& n = live_node();
  (void)n.next_block();  // the same full pool as below, no commit running
  http_test::RawClient client(n.node->local.port());
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    if (client.exchange(status_request()).status != 200) bench.SkipWithError("status failed");
    bench.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_StatusIdle)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_StatusDuringCommit(benchmark::State& bench) {
  LiveNode& n = live_node();
  std::atomic<bool> committing{false}, stop{false};
  std::atomic<int> commits{0};
  std::atomic<double> commit_seconds{0};
  std::thread poster([&] {
    http_test::RawClient client(n.node->local.port());
    const std::string headers = "Content-Type: application/json\r\nAuthorization: Bearer " + kToken + "\r\n";
    while (!stop) {
      const Block block = n.next_block();
      const auto start = std::chrono::steady_clock::now();
      committing = true;
      const auto reply = client.exchange(http_test::request_text("POST", "/blocks", headers, block_json(block)));
      committing = false;
      commit_seconds = commit_seconds + std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (reply.status != 200) fail("a posted block is refused");
      ++commits;
    }
  });
  http_test::RawClient client(n.node->local.port());
  double in_commit_total = 0, in_commit_max = 0;
  std::size_t in_commit = 0;
  for (auto _ : bench) {
    // Measure only while a commit is running.
    while (!committing) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto start = std::chrono::steady_clock::now();
    if (client.exchange(status_request()).status != 200) bench.SkipWithError("status failed");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool still = committing;
    bench.SetIterationTime(took);
    if (still) {
      ++in_commit;
      in_commit_total += took;
      in_commit_max = std::max(in_commit_max, took);
    }
  }
  stop = true;
  poster.join();
  bench.counters["commits"] = commits.load();
  bench.counters["commit_ms"] = commits == 0 ? 0 : 1e3 * commit_seconds / commits;
  bench.counters["in_commit_samples"] = static_cast<double>(in_commit);
  bench.counters["in_commit_mean_us"] = in_commit == 0 ? 0 : 1e6 * in_commit_total / static_cast<double>(in_commit);
  bench.counters["in_commit_max_us"] = 1e6 * in_commit_max;
}
BENCHMARK(BM_StatusDuringCommit)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zuv::node
