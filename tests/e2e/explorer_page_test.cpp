#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/node_cluster.hpp"

namespace zuv::e2e {
namespace {

// The page in headless chromium against a node with a few blocks; the
// browser script checks figures, rows, content rules and plain-text
// insertion, stops the node and waits for the connection notice.
TEST(ExplorerPage, ShowsTheNodeInChromiumAndNoticesItStopping) {
  const std::string browser_dir = std::string(ZUV_SOURCE_DIR) + "/tests/browser";
  const auto setup = run_process({"/bin/bash", browser_dir + "/setup.sh"}, {}, "", std::chrono::seconds(600));
  ASSERT_EQ(setup.status, 0) << setup.out << setup.err;

  TempDir dir;
  TestNode node(dir, "explorer", random_token());
  node.start();
  ASSERT_TRUE(node.started()) << node.error_output();
  const auto mined = node.mine(3, fresh_miner_address());
  ASSERT_EQ(mined.status, 0) << mined.out << mined.err;

  const std::string artefacts = std::string(ZUV_BINARY_DIR) + "/test-artefacts";
  std::filesystem::create_directories(artefacts);
  const std::string shot = artefacts + "/explorer.png";
  std::filesystem::remove(shot);
  const auto run = run_process({"/usr/bin/env", "node", browser_dir + "/explorer_test.mjs", node.url(), std::to_string(node.pid()), shot},
                               {}, "", std::chrono::seconds(180));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("all checks passed"), std::string::npos) << run.out;
  EXPECT_GT(std::filesystem::exists(shot) ? std::filesystem::file_size(shot) : 0u, 10'000u);
}

}  // namespace
}  // namespace zuv::e2e
