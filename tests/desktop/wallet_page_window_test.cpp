#include <gtest/gtest.h>

#include <filesystem>

#include "tests/desktop/desktop_session.hpp"
#include "tests/e2e/node_cluster.hpp"

namespace zuv::e2e {
namespace {

// The wallet page in the real window against a node and the miner, driven
// like a user through WebKitWebDriver; the steps and their checks are in
// tests/browser/wallet_page_window_test.mjs.
TEST(WalletPageWindow, CreateMineShieldReceivePayBackupLockUnlock) {
  DesktopSession desktop;
  if (!desktop.skip_reason().empty()) GTEST_SKIP() << desktop.skip_reason();
  ASSERT_TRUE(desktop.ready());
  const auto driver = desktop.start_webdriver();
  ASSERT_TRUE(driver);
  TempDir node_dir;
  TestNode node(node_dir, "page", random_token());
  node.start();
  ASSERT_TRUE(node.started()) << node.error_output();
  ASSERT_TRUE(desktop.reach(node.port()));

  const std::string artefacts = std::string(ZUV_BINARY_DIR) + "/test-artefacts";
  std::filesystem::create_directories(artefacts);
  std::filesystem::create_directories(desktop.scratch());
  JsonValue cfg = JsonValue::object()
                      .set("driver", *driver)
                      .set("binary", program_path("zuv-wallet-automation"))
                      .set("node", node.url())
                      .set("token", node.token())
                      .set("artefacts", artefacts)
                      .set("scratch", desktop.scratch());
  Env env = desktop.env();
  env.set["ZUV_BINARY_DIR"] = ZUV_BINARY_DIR;
  const auto run = run_browser_script("wallet_page_window_test.mjs", {cfg.dump()}, env, std::chrono::seconds(480));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("all checks passed"), std::string::npos) << run.out << run.err;
}

}  // namespace
}  // namespace zuv::e2e
