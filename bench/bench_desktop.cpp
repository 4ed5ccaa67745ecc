// The desktop wallet core as the page feels it: a "session" request (the
// page asks for one on every screen change) and a "receive" request with its
// QR code, each a full round trip through the request pool; then "session"
// again while four "balance" requests download a 32 MiB chain, against the
// idle "session" of the same run as yardstick (the state lock is not held
// during downloads, so the ratio should stay within 2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench/bulk_server.hpp"
#include "common/constants.hpp"
#include "core/consensus/genesis.hpp"
#include "core/json/json_writer.hpp"
#include "desktop/wallet_app.hpp"
#include "wallet/wallet_keys.hpp"

namespace zuv::desktop {
namespace {

const std::string kWords =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal will";
const std::string kToken = "0123456789abcdef0123456789abcdef";

// A core whose wallet opens without a password's key derivation (not what is
// measured here), unlocked, its node at `node_url`.
std::unique_ptr<WalletApp> unlocked_core(const std::string& node_url) {
  WalletSeam seam = default_seam();
  seam.data_folder = []() -> Result<std::filesystem::path> { return std::filesystem::temp_directory_path(); };
  seam.open_wallet = [](const std::string&, std::string_view) {
    return wallet::Account::from_keys(*wallet::wallet_from_words(kWords), 0);
  };
  auto app = std::make_unique<WalletApp>(std::move(seam), SecretBytes());
  const auto run = [&](const std::string& request) {
    std::promise<WalletApp::Outcome> done;
    app->invoke(R"({"request":)" + request + "}", [&](WalletApp::Outcome o) { done.set_value(std::move(o)); });
    return done.get_future().get();
  };
  run(R"({"action":"configure","node":")" + node_url + R"(","token":")" + kToken + R"("})");
  run(R"({"action":"unlock","path":"bench.wallet","password":"unused"})");
  return app;
}

// One request, waited for; false when it was refused.
bool round_trip(WalletApp& app, const std::string& arguments) {
  std::promise<bool> done;
  app.invoke(arguments, [&](WalletApp::Outcome o) { done.set_value(o.has_value()); });
  return done.get_future().get();
}

const std::string kSession = R"({"request":{"action":"session"}})";
const std::string kReceive = R"({"request":{"action":"receive","next":false}})";
const std::string kBalance = R"({"request":{"action":"balance"}})";

void BM_SessionUnlocked(benchmark::State& state) {
  auto app = unlocked_core("http://127.0.0.1:1");
  for (auto _ : state) {
    if (!round_trip(*app, kSession)) state.SkipWithError("session refused");
  }
}
BENCHMARK(BM_SessionUnlocked)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReceiveWithQrCode(benchmark::State& state) {
  auto app = unlocked_core("http://127.0.0.1:1");
  for (auto _ : state) {
    if (!round_trip(*app, kReceive)) state.SkipWithError("receive refused");
  }
}
BENCHMARK(BM_ReceiveWithQrCode)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The genesis block padded with white space to exactly 32 MiB: a chain the
// download reads, parses and replays whole.
std::string padded_chain() {
  const std::string genesis = block_json(genesis_block());
  std::string body = "[" + genesis;
  body.append(MAX_CHAIN_JSON_BYTES - body.size() - 1, ' ');
  body += "]";
  return body;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Seconds taken by one session round trip.
double timed_session(WalletApp& app) {
  const auto start = std::chrono::steady_clock::now();
  round_trip(app, kSession);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SessionWhileFourBalancesDownload32MiB(benchmark::State& state) {
  const bench::BulkServer node(padded_chain());
  auto app = unlocked_core(node.origin());

  // Yardstick: the idle session in this same run.
  std::vector<double> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(timed_session(*app));

  // Four balances in flight at all times until the measurement ends.
  std::atomic<bool> stop{false};
  std::atomic<int> finished{0}, failed{0};
  std::function<void()> start_balance = [&] {
    app->invoke(kBalance, [&](WalletApp::Outcome o) {
      ++finished;
      if (!o) ++failed;
      if (!stop) start_balance();
    });
  };
  for (int i = 0; i < 4; ++i) start_balance();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the downloads are under way

  std::vector<double> loaded;
  for (auto _ : state) {
    const double seconds = timed_session(*app);
    loaded.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  stop = true;
  app->wait_for_requests();

  const double idle_median = median(idle), loaded_median = median(loaded);
  state.counters["idle_median_us"] = idle_median * 1e6;
  state.counters["loaded_median_us"] = loaded_median * 1e6;
  state.counters["loaded_to_idle"] = idle_median > 0 ? loaded_median / idle_median : 0;
  state.counters["balances_done"] = finished.load();
  if (failed > 0) state.SkipWithError("a balance failed");
}
BENCHMARK(BM_SessionWhileFourBalancesDownload32MiB)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(3.0);

}  // namespace
}  // namespace zuv::desktop
