/*
 * Runs the zuv-private program as a node and as a miner and checks what each prints and returns.
 * One test mines three blocks against a live node, reads the miner's statistics lines, then
 * restarts the node on the same database and expects the same tip. The others check that the mine
 * command refuses bad arguments in a fixed order, that it fails fast when nothing listens, and
 * that the node refuses a non-loopback bind or a short token. Every run gets its token through
 * ZUV_RPC_TOKEN.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "tests/e2e/node_cluster.hpp"

namespace zuv::e2e {
namespace {

const std::string kProgram = program_path("zuv-private");

TEST(NodeAndMiner, MinedBlocksAreAcceptedPersistedAndSurviveARestart) {
  TempDir dir;
  TestNode node(dir, "node", random_token());
  node.start();
  ASSERT_TRUE(node.started()) << node.error_output();
  const std::string address = fresh_miner_address();
  // An interval of 0 with two threads at full CPU makes the three blocks come back to back.
  const auto mined = run_process({kProgram, "mine", "--address", address, "--node", node.url(), "--blocks", "3",
                                  "--interval", "0", "--threads", "2", "--cpu-percent", "100"},
                                 Env{{{"ZUV_RPC_TOKEN", node.token()}}, {}});
  ASSERT_EQ(mined.status, 0) << mined.err;
  // The statistics lines are plain text, not JSON: their form is checked whole.
  const std::regex line("hashrate=[0-9]+\\.[0-9]{2} accepted=([0-9]+) rejected=0 accepted_reward_atoms=([0-9]+)\n");
  std::vector<std::string> accepted;
  // Each matching line becomes "count/total"; in the expected list the totals rise by the same
  // amount per block.
  for (auto it = std::sregex_iterator(mined.out.begin(), mined.out.end(), line); it != std::sregex_iterator(); ++it)
    accepted.push_back((*it)[1].str() + "/" + (*it)[2].str());
  // Difficulty 1 finds a block in every round.
  EXPECT_EQ(accepted, (std::vector<std::string>{"1/998174766", "2/1996349532", "3/2994524298"})) << mined.out;

  EXPECT_EQ(node.number("height"), 3u);
  const std::string tip = node.tip();
  // The tip id comes back as text of 64 characters.
  EXPECT_EQ(tip.size(), 64u);
  // decode_status reports a child ended by signal 15 as 128 + 15.
  EXPECT_EQ(node.stop(), 128 + 15);

  // The same database opens again at the same tip.
  node.start();
  ASSERT_TRUE(node.started()) << node.error_output();
  // The same tip after the restart shows that the mined blocks were kept in the database, and the
  // miner's address is known to the node.
  EXPECT_EQ(node.tip(), tip);
  EXPECT_EQ(TestNode::text_of(node.get("/account/" + address), "address"), address);
}

TEST(NodeAndMiner, MinerRefusalsComeInOrderBeforeAnyRequest) {
  const std::string good = fresh_miner_address();
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // The early cases also carry a bad address and zero threads, so only the order of the checks
  // decides which error comes first: the URL is judged before the address, and the address before
  // the thread and CPU limits.
  const Case cases[] = {
      {{"--address", "nonsense", "--node", "http://10.0.0.1:1", "--threads", "0"}, "Error: use a loopback URL through SSH\n"},
      {{"--address", "nonsense", "--node", "http://localhost:1", "--threads", "0"}, "Error: invalid IP address syntax\n"},
      {{"--address", "nonsense", "--node", "http://127.0.0.1:9", "--threads", "0"}, "Error: invalid v2 transparent address\n"},
      {{"--address", good, "--node", "http://127.0.0.1:9", "--threads", "17"}, "Error: threads 1..16; CPU 1..100 per worker\n"},
      {{"--address", good, "--node", "http://127.0.0.1:9", "--cpu-percent", "0"}, "Error: threads 1..16; CPU 1..100 per worker\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{kProgram, "mine"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_process(args, Env{{{"ZUV_RPC_TOKEN", random_token()}}, {}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    // Only the first line of standard error is compared; the exit status must be 1 and standard
    // output empty.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.first_line);
  }
}

// A node that is not there ends the command with the template request's
// error at once; it is not asked again.
TEST(NodeAndMiner, MinerEndsAtOnceWhenNothingListens) {
  // A port that free_port has just released, so nothing is expected to listen there.
  const std::string url = "http://127.0.0.1:" + std::to_string(free_port());
  const auto start = std::chrono::steady_clock::now();
  const auto r = run_process({kProgram, "mine", "--address", fresh_miner_address(), "--node", url, "--blocks", "1"},
                             Env{{{"ZUV_RPC_TOKEN", random_token()}}, {}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty()) << r.out;
  // The first request the miner makes goes to the node's /template/ route, and its error ends the
  // command.
  EXPECT_EQ(r.err.rfind("Error: error sending request for url (" + url + "/template/", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("asking again"), std::string::npos) << r.err;
  // The 10 s bound covers the program's start-up as well as the failed request.
  EXPECT_LT(took, std::chrono::seconds(10)) << "the program's own start-up included";
}

TEST(NodeAndMiner, NodeStartRefusalsReportOnStandardError) {
  TempDir dir;
  // Both refusals give the same message: the first for a non-loopback bind address, the second for
  // a short token with the default bind.
  const auto r = run_process({kProgram, "node", "--db", dir.file("n.db"), "--bind", "10.1.2.3:18880"},
                             Env{{{"ZUV_RPC_TOKEN", random_token()}}, {}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err, "Error: loopback and strong RPC token required\n");
  const auto weak = run_process({kProgram, "node", "--db", dir.file("n.db")}, Env{{{"ZUV_RPC_TOKEN", "short"}}, {}});
  EXPECT_EQ(weak.status, 1);
  EXPECT_EQ(weak.err, "Error: loopback and strong RPC token required\n");
}

}  // namespace
}  // namespace zuv::e2e
