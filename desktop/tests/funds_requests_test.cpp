// balance, history, send, backup and recovery against a stand-in node that
// serves a chain mined in this process and records what is posted to it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "core/consensus/transaction_id.hpp"
#include "core/encoding/shielded_address.hpp"
#include "core/encoding/transparent_address.hpp"
#include "core/json/json_writer.hpp"
#include "core/json/record_reader.hpp"
#include "core/tests/consensus_fixture.hpp"
#include "desktop/tests/desktop_fixture.hpp"
#include "net/tests/test_http_server.hpp"

namespace zuv::desktop {
namespace {

using namespace std::chrono_literals;
using testing::args;
using testing::call;
using testing::Gate;
using testing::has_session;
using testing::keys_of;
using testing::kPassword;
using testing::kWords;
using testing::member;
using testing::show;
using testing::start;
using testing::World;
using net::testing::http_reply;
using net::testing::RecordedRequest;
using net::testing::TestHttpServer;
namespace fs = std::filesystem;

constexpr std::uint64_t kReward = 998'174'766;
const std::string kToken = "0123456789abcdef0123456789abcdef";

std::string transparent_of(const std::string& words) { return transparent_address_v2(keys_of(words).public_key); }

// Genesis and 11 blocks mined to the kWords wallet: the first reward is mature.
const std::vector<Block>& mined_chain() {
  static const std::vector<Block> chain = [] {
    std::vector<Block> blocks{genesis_block()};
    for (int i = 0; i < 11; ++i) blocks.push_back(zuv::testing::mine_next(blocks, transparent_of(kWords)));
    return blocks;
  }();
  return chain;
}

// A node that serves its chain on GET /chain and answers posted transactions
// with {"accepted":true,"id":...}, or with `post_status` when set; a POST can
// be held at `post_gate`.
class StandInNode {
 public:
  StandInNode()
      : blocks_(mined_chain()), server_([this](const RecordedRequest& r) { return answer(r); }) {}

  std::string url() const { return server_.url(); }
  std::vector<RecordedRequest> requests() { return server_.requests(); }
  std::size_t count(const std::string& method) {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.request_line().starts_with(method + " ");
    return n;
  }
  // Mines the transactions posted so far into a new block.
  void mine_posted() {
    std::lock_guard lock(mutex_);
    blocks_.push_back(zuv::testing::mine_next(blocks_, transparent_of(kWords), std::move(posted_)));
    posted_.clear();
  }
  std::atomic<int> post_status{200};
  Gate post_gate;

 private:
  std::string answer(const RecordedRequest& r) {
    if (r.request_line() == "GET /chain HTTP/1.1") {
      std::lock_guard lock(mutex_);
      std::string body;
      write_block_list_json(body, blocks_);
      return http_reply(200, body, "OK");
    }
    if (r.request_line() == "POST /transactions HTTP/1.1") {
      post_gate.pass();
      if (post_status != 200) return http_reply(post_status, R"({"error":"no"})", "Bad Request");
      auto tx = read_record_json<Transaction>(r.body);
      if (!tx) return http_reply(400, R"({"error":"bad body"})", "Bad Request");
      std::lock_guard lock(mutex_);
      posted_.push_back(*tx);
      return http_reply(200, R"({"accepted":true,"id":")" + transaction_id(*tx) + R"("})", "OK");
    }
    return http_reply(404, "{}", "Not Found");
  }

  std::mutex mutex_;
  std::vector<Block> blocks_;
  std::vector<Transaction> posted_;
  TestHttpServer server_;
};

// A core whose wallet file opens as kWords without the password's key
// derivation, configured for the stand-in node; downloads pass `fetch_gate`.
struct NodeWorld : World {
  StandInNode node;
  std::shared_ptr<Gate> fetch_gate = std::make_shared<Gate>();
  std::unique_ptr<WalletApp> app;

  NodeWorld() {
    seam.open_wallet = [](const std::string&, std::string_view) { return testing::account_of(kWords); };
    seam.download = [gate = fetch_gate, download = seam.download](const wallet::NodeConnection& node) {
      auto chain = download(node);
      gate->pass();
      return chain;
    };
    app = std::make_unique<WalletApp>(seam, SecretBytes());
    EXPECT_EQ(show(call(*app, args(R"({"action":"configure","node":")" + node.url() + R"(","token":")" + kToken +
                                   R"("})"))),
              R"(ok {"configured":true})");
    EXPECT_TRUE(call(*app, args(R"({"action":"unlock","path":"/w/a.wallet","password":"pw"})")));
  }

  WalletApp::Outcome send(const std::string& mode, const std::string& recipient, std::uint64_t amount,
                          std::uint64_t fee) {
    return call(*app, args(R"({"action":"send","mode":")" + mode + R"(","recipient":")" + recipient +
                           R"(","amount_atoms":)" + std::to_string(amount) + R"(,"fee_atoms":)" + std::to_string(fee) +
                           "}"));
  }
};

TEST(FundsRequests, BalanceHistoryAndAShieldThroughTheNode) {
  NodeWorld world;
  WalletApp& app = *world.app;
  EXPECT_EQ(show(call(app, args(R"({"action":"balance"})"))),
            R"(ok {"computed":"locally; no viewing key sent to node","height":11,"immature_reward_atoms":)" +
                std::to_string(10 * kReward) +
                R"(,"network":"zuv-shielded-devnet-2","shielded_atoms":0,"transparent_atoms":)" +
                std::to_string(kReward) + R"(,"unspent_notes":0})");
  EXPECT_EQ(show(call(app, args(R"({"action":"history"})"))), "ok []");
  // The node saw the bearer token and nothing but two downloads.
  EXPECT_TRUE(world.node.requests().at(0).has_header_line("authorization: Bearer " + kToken) ||
              world.node.requests().at(0).has_header_line("Authorization: Bearer " + kToken));
  EXPECT_EQ(world.node.count("GET"), 2u);

  // Shield to the wallet's own payment request of address 1 with its amount.
  const auto request = member(call(app, args(R"({"action":"receive","next":true,"amount_atoms":5000})")), "request");
  const auto sent = world.send("shield", request, 5000, 10);
  ASSERT_TRUE(sent.has_value()) << show(sent);
  ASSERT_EQ(world.node.count("POST"), 1u);
  auto posted = read_record_json<Transaction>(world.node.requests().back().body);
  ASSERT_TRUE(posted.has_value());
  EXPECT_EQ(show(sent), R"(ok {"accepted":true,"id":")" + transaction_id(*posted) + R"("})");

  world.node.mine_posted();
  const auto balance = call(app, args(R"({"action":"balance"})"));
  EXPECT_EQ(member(balance, "shielded_atoms"), "5000");
  EXPECT_EQ(member(balance, "unspent_notes"), "1");
  EXPECT_EQ(member(balance, "height"), "12");
  EXPECT_EQ(show(call(app, args(R"({"action":"history"})"))),
            R"(ok [{"confirmations":1,"fee_atoms":10,"height":12,"id":")" + transaction_id(*posted) +
                R"(","received_atoms":5000,"spent_atoms":0}])");

  // A note of account 0 is not one of account 1's.
  ASSERT_TRUE(call(app, args(R"({"action":"account","index":1})")));
  EXPECT_EQ(member(call(app, args(R"({"action":"balance"})")), "shielded_atoms"), "0");
}

TEST(FundsRequests, SendRefusalsComeInTheirOrderAndPostNothing) {
  NodeWorld world;
  WalletApp& app = *world.app;
  const std::string own = shielded_address_at(*derive_spending_key(keys_of(kWords).secret.span(), 0), 0);
  struct Case {
    const char* why;
    std::string mode, recipient;
    std::uint64_t amount;
    std::string expected;
    std::size_t downloads;  // chain downloads the refusal costs
  };
  const std::vector<Case> cases = {
      {"misspelt mode still downloads the chain", "Shield", own, 5, "error Bilinmeyen transfer türü", 1},
      {"payment request amount differs", "shield", "zuvpaydev:" + own + "?amount_atoms=5", 6,
       "error Ödeme talebi miktarı eşleşmiyor", 1},
      {"payment request with another key", "shield", "zuvpaydev:" + own + "?amount=5", 5,
       "error Geçersiz ödeme talebi", 1},
      {"payment request amount checked before the mode", "nope", "zuvpaydev:x?amount_atoms=1", 2,
       "error Ödeme talebi miktarı eşleşmiyor", 1},
      {"no shielded notes", "private", own, 5, "error insufficient shielded funds", 1},
      {"no notes to unshield either", "unshield", transparent_of(kWords), 5, "error insufficient shielded funds", 1},
      {"shield above the mature balance", "shield", own, kReward, "error insufficient mature mining balance", 1},
      {"shield to a transparent address", "shield", transparent_of(kWords), 5, "error invalid checksum", 1},
  };
  std::size_t downloads = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(show(world.send(c.mode, c.recipient, c.amount, 1)), c.expected) << c.why;
    downloads += c.downloads;
    EXPECT_EQ(world.node.count("GET"), downloads) << c.why;
  }
  EXPECT_EQ(world.node.count("POST"), 0u);

  // A refusal by the node reads as the client's text.
  world.node.post_status = 400;
  EXPECT_EQ(show(world.send("shield", own, 5, 1)), "error node rejected transaction (HTTP 400 Bad Request)");
  EXPECT_EQ(world.node.count("POST"), 1u);

  // Locked: nothing is downloaded.
  ASSERT_TRUE(call(app, args(R"({"action":"lock"})")));
  EXPECT_EQ(show(world.send("shield", own, 5, 1)), "error Cüzdan kilitli");
  EXPECT_EQ(world.node.count("GET"), downloads + 1);
}

TEST(FundsRequests, LockWhileASendIsBuiltPostsNothing) {
  NodeWorld world;
  WalletApp& app = *world.app;
  const std::string own = shielded_address_at(*derive_spending_key(keys_of(kWords).secret.span(), 0), 0);
  world.fetch_gate->arm();
  auto sending = start(app, args(R"({"action":"send","mode":"shield","recipient":")" + own +
                                 R"(","amount_atoms":5,"fee_atoms":1})"));
  ASSERT_TRUE(world.fetch_gate->wait_for_arrivals(1));
  ASSERT_TRUE(call(app, args(R"({"action":"lock"})")));
  world.fetch_gate->release();
  ASSERT_EQ(sending.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(show(sending.get()), "error İmzalama sırasında cüzdan kilitlendi; işlem gönderilmedi");
  EXPECT_EQ(world.node.count("GET"), 1u);
  EXPECT_EQ(world.node.count("POST"), 0u);
}

TEST(FundsRequests, SendHoldsTheStateLockWhilePosting) {
  NodeWorld world;
  WalletApp& app = *world.app;
  const std::string own = shielded_address_at(*derive_spending_key(keys_of(kWords).secret.span(), 0), 0);
  world.node.post_gate.arm();
  auto sending = start(app, args(R"({"action":"send","mode":"shield","recipient":")" + own +
                                 R"(","amount_atoms":5,"fee_atoms":1})"));
  ASSERT_TRUE(world.node.post_gate.wait_for_arrivals(1));
  // While the node has not answered, a lock waits for the post to end.
  auto lock = start(app, args(R"({"action":"lock"})"));
  EXPECT_EQ(lock.wait_for(200ms), std::future_status::timeout);
  world.node.post_gate.release();
  ASSERT_EQ(sending.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(sending.get().has_value());
  ASSERT_EQ(lock.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(show(lock.get()), R"(ok {"locked":true})");
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FundsRequests, BackupCopiesTheWalletFileNewAndOwnerOnly) {
  World world;
  WalletApp app(world.seam, SecretBytes());
  const auto backup = [&](const std::string& destination) {
    JsonValue request = JsonValue::object();
    request.set("action", "backup").set("destination", destination);
    return show(call(app, "{\"request\":" + request.dump() + "}"));
  };
  const fs::path dir = world.folder.path();
  EXPECT_EQ(backup((dir / "b.wallet").string()), "error Cüzdan kilitli");
  ASSERT_TRUE(call(app, args(R"({"action":"create","name":"alice","password":")" + kPassword + R"(","words":")" +
                             kWords + R"("})")));
  const fs::path source = world.wallets() / "alice.wallet";

  std::ofstream(dir / "taken.wallet") << "keep me";
  struct Case {
    const char* why;
    std::string destination;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"existing file", (dir / "taken.wallet").string(), "error File exists"},
      {"capital extension", (dir / "copy.WALLET").string(), "error Yedek uzantısı .wallet olmalı"},
      {"no extension", (dir / "copy").string(), "error Yedek uzantısı .wallet olmalı"},
      {"missing folder", (dir / "none" / "copy.wallet").string(), "error No such file or directory"},
      {"a NUL byte", (dir / "cut").string() + std::string(1, '\0') + ".wallet", "error path contains a NUL byte"},
      {"the source itself", source.string(), "error File exists"},
  };
  for (const auto& c : cases) EXPECT_EQ(backup(c.destination), c.expected) << c.why;
  EXPECT_EQ(slurp(dir / "taken.wallet"), "keep me");
  EXPECT_FALSE(fs::exists(dir / "cut"));

  EXPECT_EQ(backup((dir / "copy.wallet").string()), R"(ok {"saved":true})");
  EXPECT_EQ(slurp(dir / "copy.wallet"), slurp(source));
  EXPECT_EQ(mode_of(dir / "copy.wallet"), 0600u);
  // A name as long as the file system takes (255 bytes) is written too.
  const std::string longest = std::string(255 - 7, 'b') + ".wallet";
  EXPECT_EQ(backup((dir / longest).string()), R"(ok {"saved":true})");
  EXPECT_EQ(slurp(dir / longest), slurp(source));
  // Only those files: no temporary file left behind by any refusal.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);  // app, taken, copy, longest

  // The source is read first: a deleted wallet file fails even with a wrong destination.
  fs::remove(source);
  EXPECT_EQ(backup((dir / "again.WALLET").string()), "error No such file or directory");
}

TEST(FundsRequests, RecoveryShowsTheWordsOnlyForTheRightPassword) {
  World world;
  WalletApp app(world.seam, SecretBytes());
  EXPECT_EQ(show(call(app, args(R"({"action":"recovery","password":"x"})"))), "error Cüzdan kilitli");
  ASSERT_TRUE(call(app, args(R"({"action":"create","name":"alice","password":")" + kPassword + R"(","words":")" +
                             kWords + R"("})")));
  EXPECT_EQ(show(call(app, args(R"({"action":"recovery","password":"not the password"})"))),
            "error wrong password or damaged wallet");
  EXPECT_TRUE(has_session(app));
  EXPECT_EQ(show(call(app, args(R"({"action":"recovery","password":")" + kPassword + R"("})"))),
            R"(ok {"warning":"Yalnız cihazınızda gösterilir; paylaşmayın.","words":")" + kWords + R"("})");
}

}  // namespace
}  // namespace zuv::desktop
