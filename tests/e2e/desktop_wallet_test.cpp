// The desktop wallet's core against a real node and the real miner: in this
// process through its API, and as the harness process driven line by line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json/record_reader.hpp"
#include "desktop/tests/desktop_fixture.hpp"
#include "tests/e2e/node_cluster.hpp"
#include "tests/e2e/process.hpp"

namespace zuv::e2e {
namespace {

using desktop::WalletApp;
using desktop::testing::args;
using desktop::testing::call;
using desktop::testing::member;
using desktop::testing::show;
namespace fs = std::filesystem;

// Reward per block in atoms, as the balance checks expect it. After eleven blocks one reward
// counts as transparent_atoms and ten as immature_reward_atoms.
constexpr std::uint64_t kReward = 998'174'766;
const std::string kPassword = "desktop flow password";

// Binary mode prevents newline translation, so the backup comparison is byte for byte. A file that
// cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A desktop core with its own data folder, connected to `node`.
struct Desktop {
  fs::path data;
  std::unique_ptr<WalletApp> app;

  Desktop(const TempDir& dir, const std::string& name, const TestNode& node) : data(dir.file(name)) {
    desktop::WalletSeam seam = desktop::default_seam();
    // Only the data folder of the default seam is replaced, and the lambda captures its own copy
    // of the path. Each Desktop therefore keeps its wallets under a separate folder, such as
    // alice-data/wallets/alice.wallet.
    seam.data_folder = [d = data]() -> Result<fs::path> { return d; };
    app = std::make_unique<WalletApp>(std::move(seam), SecretBytes());
    // Configuring in the constructor means every later request from this core goes to the given
    // node with its token.
    EXPECT_EQ(show(request(R"({"action":"configure","node":")" + node.url() + R"(","token":")" + node.token() + R"("})")),
              R"(ok {"configured":true})");
  }
  WalletApp::Outcome request(const std::string& json) { return call(*app, args(json)); }
  // words_json is spliced in as raw JSON. The default null makes a new wallet, while a quoted
  // phrase restores one, as the restored side below does.
  WalletApp::Outcome create(const std::string& name, const std::string& words_json = "null") {
    return request(R"({"action":"create","name":")" + name + R"(","password":")" + kPassword + R"(","words":)" +
                   words_json + "}");
  }
  WalletApp::Outcome send(const std::string& mode, const std::string& recipient, std::uint64_t amount,
                          std::uint64_t fee) {
    // The JSON is built by concatenation, so mode and recipient must contain no quote or
    // backslash.
    return request(R"({"action":"send","mode":")" + mode + R"(","recipient":")" + recipient + R"(","amount_atoms":)" +
                   std::to_string(amount) + R"(,"fee_atoms":)" + std::to_string(fee) + "}");
  }
};

// "height:received-spent fee F" for each history entry.
std::vector<std::string> history_rows(const WalletApp::Outcome& history) {
  std::vector<std::string> rows;
  // A failed outcome or an answer that is not an array gives no rows, so the comparisons in the
  // test fail instead of the helper.
  if (!history) return rows;
  auto value = read_json_value(history->view());
  if (!value || !value->as_array()) return rows;
  for (const auto& e : *value->as_array()) {
    // Each entry must hold all four keys. dump writes numbers bare, so a payment received at
    // height 13 reads 13:120000-0 fee 10.
    rows.push_back(e.find("height")->dump() + ":" + e.find("received_atoms")->dump() + "-" +
                   e.find("spent_atoms")->dump() + " fee " + e.find("fee_atoms")->dump());
  }
  return rows;
}

TEST(DesktopWallet, MineShieldPayABackUpAndRecoverInProcess) {
  TempDir dir;
  TestNode node(dir, "node", random_token());
  node.start();
  ASSERT_TRUE(node.started()) << node.error_output();

  Desktop alice_side(dir, "alice-data", node);
  const auto alice = alice_side.create("alice");
  ASSERT_TRUE(alice.has_value()) << show(alice);
  const std::string alice_transparent = member(alice, "transparent_address");

  // Eleven blocks to Alice: the first reward has matured, ten are pending.
  ASSERT_EQ(node.mine(11, alice_transparent).status, 0);
  const auto mined = alice_side.request(R"({"action":"balance"})");
  EXPECT_EQ(member(mined, "height"), "11") << show(mined);
  EXPECT_EQ(member(mined, "transparent_atoms"), std::to_string(kReward));
  EXPECT_EQ(member(mined, "immature_reward_atoms"), std::to_string(10 * kReward));

  // Shield 500000 atoms to her own receive request that carries the amount.
  const auto own = alice_side.request(R"({"action":"receive","next":false,"amount_atoms":500000})");
  // The recipient is her own request carrying the same 500000 atoms, with a fee of 1000. Mining
  // one block takes the height from 11 to 12, and history later shows 12:500000-0 fee 1000.
  const auto shielded = alice_side.send("shield", member(own, "request"), 500000, 1000);
  ASSERT_TRUE(shielded.has_value()) << show(shielded);
  EXPECT_EQ(member(shielded, "accepted"), "true");
  const std::string shield_id = member(shielded, "id");
  ASSERT_EQ(node.mine(1, fresh_miner_address()).status, 0);
  EXPECT_EQ(member(alice_side.request(R"({"action":"balance"})"), "shielded_atoms"), "500000");

  // Bob asks for 120000 atoms with a payment request; Alice pays it.
  Desktop bob_side(dir, "bob-data", node);
  ASSERT_TRUE(bob_side.create("bob"));
  const auto ask = bob_side.request(R"({"action":"receive","next":true,"amount_atoms":120000})");
  EXPECT_EQ(member(ask, "address_index"), "1");
  // 120001 differs from the 120000 in Bob's request, so the send is refused. The balance below
  // shows that nothing was spent by it.
  EXPECT_EQ(show(alice_side.send("private", member(ask, "request"), 120001, 10)),
            "error Ödeme talebi miktarı eşleşmiyor");
  const auto paid = alice_side.send("private", member(ask, "request"), 120000, 10);
  ASSERT_TRUE(paid.has_value()) << show(paid);
  ASSERT_EQ(node.mine(1, fresh_miner_address()).status, 0);

  const auto bob_balance = bob_side.request(R"({"action":"balance"})");
  EXPECT_EQ(member(bob_balance, "shielded_atoms"), "120000") << show(bob_balance);
  // Height 13 is eleven mined blocks plus the shielding block plus the payment block.
  EXPECT_EQ(member(bob_balance, "height"), "13");
  EXPECT_EQ(history_rows(bob_side.request(R"({"action":"history"})")), std::vector<std::string>{"13:120000-0 fee 10"});
  // 500000 shielded, minus 120000 paid, minus a fee of 10, leaves 379990 as change.
  EXPECT_EQ(member(alice_side.request(R"({"action":"balance"})"), "shielded_atoms"), "379990");
  const auto alice_history = alice_side.request(R"({"action":"history"})");
  // Row 13 counts the 500000 note as spent and the 379990 change as received, so the net loss is
  // the 120010 paid including the fee.
  EXPECT_EQ(history_rows(alice_history), (std::vector<std::string>{"12:500000-0 fee 1000", "13:379990-500000 fee 10"}));
  // The raw history text must contain the shield transaction's id, not just the amounts.
  EXPECT_NE(std::string(alice_history->view()).find(shield_id), std::string::npos);

  // Back-up: a byte-for-byte owner-only copy, never over an existing file.
  const fs::path backup = dir.file("alice-backup.wallet");
  EXPECT_EQ(show(alice_side.request(R"({"action":"backup","destination":")" + backup.string() + R"("})")),
            R"(ok {"saved":true})");
  // The copy must match the file the core keeps for this wallet under its data folder.
  EXPECT_EQ(slurp(backup), slurp(alice_side.data / "wallets" / "alice.wallet"));
  EXPECT_EQ(show(alice_side.request(R"({"action":"backup","destination":")" + backup.string() + R"("})")),
            "error File exists");

  // Recovery words restore the same wallet elsewhere, which sees the same funds.
  const auto recovery = alice_side.request(R"({"action":"recovery","password":")" + kPassword + R"("})");
  const std::string words = member(recovery, "words");
  // 23 spaces separate 24 words.
  ASSERT_EQ(std::count(words.begin(), words.end(), ' '), 23) << show(recovery);
  Desktop restored_side(dir, "restored-data", node);
  // The phrase goes in as a JSON string under a different name and in a different data folder.
  // Matching addresses show that the same keys were derived.
  const auto restored = restored_side.create("again", "\"" + words + "\"");
  EXPECT_EQ(member(restored, "transparent_address"), alice_transparent);
  EXPECT_EQ(member(restored_side.request(R"({"action":"balance"})"), "shielded_atoms"), "379990");

  // And the unlocked backup opens with the same password.
  EXPECT_EQ(member(bob_side.request(R"({"action":"unlock","path":")" + backup.string() + R"(","password":")" +
                                    kPassword + R"("})"),
                   "transparent_address"),
            alice_transparent);
}

// The harness as a test of the page would run it: one line in, its answer out.
class HarnessProcess {
 public:
  // A piped standard input lets lines be written one at a time and closed later. The token in the
  // environment is what the first session answer reports as rpc_configured.
  HarnessProcess(const std::string& data_dir, const std::string& token)
      : process_({program_path("zuv-wallet-harness"), "--data-dir", data_dir}, Env{{{"ZUV_RPC_TOKEN", token}}, {}},
                 Input::pipe) {}

  // Sends one line and gives the answer line with its id.
  std::string ask(int id, const std::string& cmd, const std::string& args_json = "") {
    send(id, cmd, args_json);
    return answer(id);
  }
  void send(int id, const std::string& cmd, const std::string& args_json = "") {
    // args is left out when args_json is empty; for example, send(8, "idle_pass") writes
    // {"id":8,"cmd":"idle_pass"} plus a newline.
    std::string line = R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + "\"";
    if (!args_json.empty()) line += R"(,"args":)" + args_json;
    process_.write_input(line + "}\n");
  }
  std::string answer(int id) {
    // The trailing comma keeps id 1 from matching the line that begins {"id":10,.
    const std::string head = R"({"id":)" + std::to_string(id) + ",";
    auto out = process_.wait_for_output(head, std::chrono::seconds(60));
    // On timeout the text starts with "no answer:" and carries stderr, so a failed comparison
    // shows why.
    if (!out) return "no answer: " + process_.error_output();
    const auto at = out->find(head);
    // out holds the output read so far; the answer is cut from its head to the next newline, or to
    // the end when no newline follows.
    return out->substr(at, out->find('\n', at) - at);
  }
  std::string output() { return process_.output(); }
  Background& process() { return process_; }

 private:
  Background process_;
};

std::string value_of(const std::string& line, const std::string& key) {
  auto v = read_json_value(line);
  // A line without a value member, such as an error answer, gives an empty string.
  if (!v || v->find("value") == nullptr) return "";
  const JsonValue* m = v->find("value")->find(key);
  if (m == nullptr) return "";
  // Strings come back unquoted and anything else as dumped JSON, so a numeric height reads as 0.
  return m->as_string() != nullptr ? *m->as_string() : m->dump();
}

// The harness expects the wallet request nested under a request key.
std::string wallet_action(const std::string& request) { return R"({"request":)" + request + "}"; }

TEST(DesktopWallet, HarnessAnswersLineByLineAndFinishesRunningRequests) {
  TempDir dir;
  TestNode node(dir, "node", random_token());
  node.start();
  ASSERT_TRUE(node.started()) << node.error_output();
  HarnessProcess harness(dir.file("data"), node.token());

  // The token from the environment counts as configured.
  EXPECT_EQ(harness.ask(1, "wallet_action", wallet_action(R"({"action":"session"})")),
            R"({"id":1,"value":{"locked":true,"node":"http://127.0.0.1:18880","rpc_configured":true}})");
  EXPECT_EQ(harness.ask(2, "wallet_action",
                        wallet_action(R"({"action":"configure","node":")" + node.url() + R"(","token":")" +
                                      node.token() + R"("})")),
            R"({"id":2,"value":{"configured":true}})");
  const auto created = harness.ask(
      3, "wallet_action", wallet_action(R"({"action":"create","name":"carol","password":")" + kPassword + R"("})"));
  // The wallet file is named after the create request's name, carol.
  EXPECT_EQ(value_of(created, "file"), "carol") << created;
  EXPECT_EQ(value_of(harness.ask(4, "wallet_action", wallet_action(R"({"action":"balance"})")), "height"), "0");
  const auto received = harness.ask(5, "wallet_action", wallet_action(R"({"action":"receive","next":false})"));
  EXPECT_TRUE(value_of(received, "request").starts_with("zuvpaydev:zuvshielddev1")) << received;
  EXPECT_TRUE(value_of(received, "qr_svg").starts_with("<?xml")) << received;
  // Action names are case-sensitive, so Balance is refused. Only the first 74 characters are
  // compared, which leaves the rest of the error text free.
  EXPECT_EQ(harness.ask(6, "wallet_action", wallet_action(R"({"action":"Balance"})")).substr(0, 74),
            R"({"id":6,"error":"invalid args `request` for command `wallet_action`: unkno)");

  // Time passes only when told: 299 s keep the session, 300 s lock it once.
  EXPECT_EQ(harness.ask(7, "advance_clock", R"({"seconds":299})"), R"({"id":7,"value":null})");
  // 299 seconds is one short of the lock time, so the session stays unlocked.
  EXPECT_EQ(harness.ask(8, "idle_pass"), R"({"id":8,"value":{"locked":false}})");
  EXPECT_EQ(harness.ask(9, "advance_clock", R"({"seconds":1})"), R"({"id":9,"value":null})");
  EXPECT_EQ(harness.ask(10, "idle_pass"), R"({"id":10,"value":{"locked":true}})");
  // This pass reports false while the wallet stays locked, since the value is true only on the
  // pass that locked it.
  EXPECT_EQ(harness.ask(11, "idle_pass"), R"({"id":11,"value":{"locked":false}})");
  const std::string out = harness.output();
  // The wallet-locked event is written before answer 10 on the output.
  EXPECT_NE(out.find("{\"event\":\"wallet-locked\"}\n{\"id\":10,"), std::string::npos) << out;
  // The first and last matches coincide, so the event appears exactly once.
  EXPECT_EQ(out.find("wallet-locked"), out.rfind("wallet-locked"));

  // An unlock still deriving its key when the input ends is answered before the exit.
  const auto listed = harness.ask(12, "wallet_action", wallet_action(R"({"action":"list"})"));
  auto list = read_json_value(listed);
  ASSERT_TRUE(list && list->find("value") && list->find("value")->as_array()) << listed;
  // Entry 0 is carol's, the only wallet made in this data folder.
  const std::string path = *list->find("value")->as_array()->at(0).find("path")->as_string();
  harness.send(13, "wallet_action",
               wallet_action(R"({"action":"unlock","path":")" + path + R"(","password":")" + kPassword + R"("})"));
  // Input is closed while unlock 13 may still be deriving its key, so the answer has to come
  // before the harness exits.
  harness.process().close_input();
  EXPECT_EQ(harness.process().wait_for_exit(std::chrono::seconds(60)), 0);
  // Answer 13 is still read after the exit, from the output already gathered.
  EXPECT_EQ(value_of(harness.answer(13), "file"), "carol");
}

}  // namespace
}  // namespace zuv::e2e
