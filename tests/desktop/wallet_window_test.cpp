#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/desktop/desktop_session.hpp"
#include "tests/e2e/node_cluster.hpp"

namespace zuv::e2e {
namespace {

const std::string kTitleSuffix = "Experimental Devnet";

std::string wallet_program() { return program_path("zuv-wallet"); }
std::string automation_program() { return program_path("zuv-wallet-automation"); }

std::string artefacts() {
  const std::string dir = std::string(ZUV_BINARY_DIR) + "/test-artefacts";
  std::filesystem::create_directories(dir);
  return dir;
}

// A user id that no account and no group has.
uid_t stranger_id() {
  uid_t id = 64200;
  while (getpwuid(id) != nullptr || getgrgid(id) != nullptr) ++id;
  return id;
}

// What tells one file from another made later at the same path.
std::optional<std::pair<ino_t, timespec>> identity(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_ino, st.st_ctim};
}

bool same(const std::optional<std::pair<ino_t, timespec>>& a, const std::optional<std::pair<ino_t, timespec>>& b) {
  return a && b && a->first == b->first && a->second.tv_sec == b->second.tv_sec &&
         a->second.tv_nsec == b->second.tv_nsec;
}

TEST(WalletWindow, WithoutADisplayTheRuntimeCannotStart) {
  TempDir home;
  Env env{{{"HOME", home.path()}, {"XDG_DATA_HOME", home.path() + "/data"}},
          {"DISPLAY", "WAYLAND_DISPLAY", "WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}};
  const auto r = run_process({wallet_program()}, env, "", std::chrono::seconds(60));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.starts_with("Zuv Wallet runtime could not start: ")) << r.err;
  EXPECT_EQ(r.out, "");
}

// The window under Xvfb through WebKitWebDriver: X properties, sizes and
// screenshots, the bridge, the content policy, the lockdown and the file
// dialogs; the checks are in tests/browser/wallet_window_test.mjs. Here: the
// session is closed to other users while it runs, and its X server leaves
// nothing behind.
TEST(WalletWindow, InTheRealWindow) {
  std::optional<DesktopSession> desktop(std::in_place);
  if (!desktop->skip_reason().empty()) GTEST_SKIP() << desktop->skip_reason();
  ASSERT_TRUE(desktop->ready());
  const auto driver = desktop->start_webdriver();
  ASSERT_TRUE(driver);
  TempDir node_dir;
  TestNode node(node_dir, "window", random_token());
  node.start();
  ASSERT_TRUE(node.started()) << node.error_output();
  ASSERT_TRUE(desktop->reach(node.port()));

  // A wallet file put in the wallets folder before the program starts.
  const std::string wallets = desktop->app_folder() + "/wallets";
  std::filesystem::create_directories(wallets);
  { std::ofstream(wallets + "/placed.wallet") << "{}"; }

  JsonValue cfg = JsonValue::object()
                      .set("driver", *driver)
                      .set("binary", automation_program())
                      .set("node", node.url())
                      .set("artefacts", artefacts())
                      .set("dataHome", desktop->data_home())
                      .set("scratch", desktop->scratch())
                      .set("token", node.token())
                      .set("placedWallet", wallets + "/placed.wallet");
  Background run({"/usr/bin/env", "node", std::string(ZUV_SOURCE_DIR) + "/tests/browser/wallet_window_test.mjs",
                  cfg.dump()},
                 desktop->env());

  // While the window is driven, nothing of the session listens where other
  // users are: the driver, the browser it started and the script listen in
  // the session's namespace; only the node listens in the host's.
  ASSERT_TRUE(run.wait_for_output("-- the minimum size holds", std::chrono::seconds(120)))
      << run.output() << run.error_output();
  const int driver_port = std::stoi(driver->substr(driver->rfind(':') + 1));
  EXPECT_TRUE(desktop->accepts(driver_port));
  EXPECT_FALSE(port_accepts(driver_port));
  EXPECT_EQ(own_listeners(node.pid()), std::vector<std::string>{});
  EXPECT_EQ(own_listeners(0).size(), 1u) << "the node's own listener is seen";
  // The display takes the test's own clients, and refuses another user even
  // when pointed at the test's cookie file.
  const auto own = run_process({"/usr/bin/xdpyinfo"}, desktop->env(), "", std::chrono::seconds(30));
  EXPECT_EQ(own.status, 0) << own.err;
  if (geteuid() == 0) {
    const std::string id = std::to_string(stranger_id());
    const Env stranger{{{"DISPLAY", desktop->display()},
                        {"XAUTHORITY", desktop->env().set.at("XAUTHORITY")},
                        {"HOME", "/nonexistent"}},
                       {}};
    const auto refused = run_process({"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                      "/usr/bin/xdpyinfo"},
                                     stranger, "", std::chrono::seconds(30));
    EXPECT_NE(refused.status, 0) << refused.out;
    EXPECT_NE(refused.err.find("unable to open display"), std::string::npos) << refused.err;
  }

  const int status = run.wait_for_exit(std::chrono::seconds(240));
  EXPECT_EQ(status, 0) << run.output() << run.error_output();
  EXPECT_NE(run.output().find("all checks passed"), std::string::npos) << run.output() << run.error_output();
  // The page could not reach the node, but the node was there all along.
  EXPECT_TRUE(node.get("/status").has_value());

  // Ended, the X server leaves neither its socket nor its lock file behind
  // (another test's server may have made new ones there since).
  const std::string number = desktop->display().substr(1);
  const std::string socket = "/tmp/.X11-unix/X" + number, lock = "/tmp/.X" + number + "-lock";
  const auto socket_before = identity(socket), lock_before = identity(lock);
  ASSERT_TRUE(socket_before) << socket;
  desktop.reset();
  EXPECT_FALSE(same(identity(socket), socket_before)) << socket << " left behind";
  EXPECT_FALSE(lock_before && same(identity(lock), lock_before)) << lock << " left behind";
}

// WebKit's inspector servers stay closed in zuv-wallet whatever the
// environment says, and WebDriver cannot take the window over. The test
// program, which keeps the automation server, shows that the probe works.
TEST(WalletWindow, OffersNoInspectorAndNoAutomation) {
  DesktopSession desktop;
  if (!desktop.skip_reason().empty()) GTEST_SKIP() << desktop.skip_reason();
  ASSERT_TRUE(desktop.ready());
  const int inspector = free_port(), http_inspector = free_port(), control = free_port();

  Env env = desktop.env();
  env.set["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector);
  env.set["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(http_inspector);
  env.set["G_MESSAGES_DEBUG"] = "zuv-wallet";
  {
    Background wallet({wallet_program()}, env);
    ASSERT_TRUE(wallet.wait_for_output("first page request", std::chrono::seconds(60))) << wallet.error_output();
    ASSERT_TRUE(desktop.find_window(kTitleSuffix, std::chrono::seconds(30)));
    EXPECT_FALSE(desktop.accepts(inspector));
    EXPECT_FALSE(desktop.accepts(http_inspector));
    EXPECT_TRUE(wallet.running());
  }
  {
    Env control_env = desktop.env();
    control_env.set["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(control);
    control_env.set["G_MESSAGES_DEBUG"] = "zuv-wallet";
    Background test_program({automation_program()}, control_env);
    ASSERT_TRUE(test_program.wait_for_output("first page request", std::chrono::seconds(60)));
    EXPECT_TRUE(eventually([&] { return desktop.accepts(control); }, std::chrono::seconds(10)));
  }

  const auto driver = desktop.start_webdriver();
  ASSERT_TRUE(driver);
  Background attempt({"/usr/bin/env", "node", std::string(ZUV_SOURCE_DIR) + "/tests/browser/wallet_window_session.mjs",
                      "refused", *driver, wallet_program()},
                     desktop.env());
  // The driver did start the program: its window opens, but no session comes.
  EXPECT_TRUE(desktop.find_window(kTitleSuffix, std::chrono::seconds(30)));
  EXPECT_TRUE(attempt.wait_for_output("no session", std::chrono::seconds(60)))
      << attempt.output() << attempt.error_output();
  EXPECT_TRUE(eventually([&] { return !attempt.running(); }, std::chrono::seconds(30)));
  EXPECT_EQ(attempt.stop(), 0) << attempt.output() << attempt.error_output();
}

// Closing the window during a balance ends the process promptly: the chain
// download (from a node that never answers) is not waited for.
TEST(WalletWindow, ClosingDuringABalanceEndsTheProcess) {
  DesktopSession desktop;
  if (!desktop.skip_reason().empty()) GTEST_SKIP() << desktop.skip_reason();
  ASSERT_TRUE(desktop.ready());
  const auto driver = desktop.start_webdriver();
  ASSERT_TRUE(driver);
  SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  ASSERT_TRUE(desktop.reach(silent.port()));
  const std::string requests =
      JsonValue::array()
          .push(JsonValue::object()
                    .set("action", "create")
                    .set("name", "busy")
                    .set("password", "correct horse battery staple")
                    .set("words", nullptr))
          .push(JsonValue::object()
                    .set("action", "configure")
                    .set("node", "http://127.0.0.1:" + std::to_string(silent.port()))
                    .set("token", random_token()))
          .push(JsonValue::object().set("action", "balance"))
          .dump();
  const auto busy = run_browser_script("wallet_window_session.mjs", {"busy", *driver, automation_program(), requests},
                                       desktop.env(), std::chrono::seconds(60));
  ASSERT_EQ(busy.status, 0) << busy.out << busy.err;
  ASSERT_NE(busy.out.find("request running"), std::string::npos);
  // The balance is waiting for the node.
  ASSERT_TRUE(eventually([&] { return silent.connections() > 0; }, std::chrono::seconds(10)));

  const auto window = desktop.find_window(kTitleSuffix, std::chrono::seconds(10));
  ASSERT_TRUE(window);
  const long pid = desktop.window_pid(*window);
  ASSERT_GT(pid, 0);
  ASSERT_FALSE(process_ended(pid));
  ASSERT_TRUE(desktop.request_close(*window));
  // A bound, not a timing: the process must be gone within two seconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!process_ended(pid) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(process_ended(pid));
}

// The page's processes of a running program: its children that WebKit
// started for web content (the network process is left alone).
std::vector<long> page_processes(long pid) {
  std::vector<long> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (long child; children >> child;) {
      std::string comm;
      std::getline(std::ifstream("/proc/" + std::to_string(child) + "/comm"), comm);
      if (comm.starts_with("WebKitWebProces")) out.push_back(child);  // the kernel's 15 characters
    }
  }
  return out;
}

// Ends the one page process of `pid` at once, which WebKit reports as a
// crash. (A SIGSEGV sent from outside would not do: the web process's own
// handler takes it and the process runs on.)
::testing::AssertionResult crash_the_page(long pid) {
  const auto pages = page_processes(pid);
  if (pages.size() != 1) return ::testing::AssertionFailure() << pages.size() << " page processes";
  if (kill(static_cast<pid_t>(pages[0]), SIGKILL) != 0) return ::testing::AssertionFailure() << "kill failed";
  return ::testing::AssertionSuccess();
}

// A step of wallet_window_session.mjs: the JSON of its result line
// ("<word> <json>"), or null when it failed.
JsonValue session_step(const DesktopSession& desktop, const std::vector<std::string>& args, const std::string& word) {
  const auto run = run_browser_script("wallet_window_session.mjs", args, desktop.env(), std::chrono::seconds(60));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const auto at = run.out.find(word + " ");
  if (run.status != 0 || at == std::string::npos) return nullptr;
  const auto from = at + word.size() + 1;
  auto value = read_json_value(run.out.substr(from, run.out.find('\n', from) - from));
  return value ? std::move(*value) : JsonValue(nullptr);
}

// A member of a step's result as JSON text ("" when it is missing).
std::string member(const JsonValue& value, std::initializer_list<std::string_view> path) {
  const JsonValue* v = &value;
  for (const auto name : path) {
    v = v->find(name);
    if (v == nullptr) return "";
  }
  return v->dump();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// When the page's process dies, the window loads the page again and the
// page starts from the session the core still holds: an open wallet stays
// open, a locked one locked. A second end within 30 seconds of that reload
// ends the program, after a message, with status 1 and the reason.
TEST(WalletWindow, APageWhoseProcessEndsComesBackOnceThenTheProgramGivesUp) {
  DesktopSession desktop;
  if (!desktop.skip_reason().empty()) GTEST_SKIP() << desktop.skip_reason();
  ASSERT_TRUE(desktop.ready());
  const auto driver = desktop.start_webdriver();
  ASSERT_TRUE(driver);
  const std::string password = "correct horse battery staple";
  const std::string ended = "the page's process ended (it crashed)";
  // The test starts the program, so that its status and standard error are
  // the test's to read, and the driver attaches to its automation server.
  struct Program {
    std::string target = "127.0.0.1:" + std::to_string(free_port());
    std::unique_ptr<Background> process;
    unsigned long window = 0;
    long pid = -1;
  };
  const auto start = [&](Program& p) {
    Env env = desktop.env();
    env.set["WEBKIT_INSPECTOR_SERVER"] = p.target;
    p.process = std::make_unique<Background>(std::vector<std::string>{automation_program()}, env);
    const auto window = desktop.find_window(kTitleSuffix, std::chrono::seconds(60));
    if (!window) return false;
    p.window = *window;
    p.pid = desktop.window_pid(*window);
    return p.pid == p.process->pid();
  };
  std::string last_session = "-";  // the driver's session of the last step
  const auto step = [&](const Program& p, const std::string& mode, const std::string& requests = "") {
    std::vector<std::string> args{mode, *driver, p.target, last_session};
    if (!requests.empty()) args.push_back(requests);
    auto result = session_step(desktop, args, mode == "page" ? "page" : "attached");
    if (const JsonValue* id = result.find("id"); id != nullptr && id->as_string() != nullptr)
      last_session = *id->as_string();
    return result;
  };

  // An open wallet: the page comes back open, on the same session.
  const std::string wallet_path = desktop.app_folder() + "/wallets/kept.wallet";
  {
    Program a;
    ASSERT_TRUE(start(a)) << a.process->error_output();
    const auto opened = step(a, "attach",
                             JsonValue::array()
                                 .push(JsonValue::object()
                                           .set("action", "create")
                                           .set("name", "kept")
                                           .set("password", password)
                                           .set("words", nullptr))
                                 .push(JsonValue::object().set("action", "session"))
                                 .dump());
    ASSERT_EQ(member(opened, {"reply", "locked"}), "false") << opened.dump();
    ASSERT_EQ(member(opened, {"reply", "file"}), "\"kept\"");
    ASSERT_TRUE(std::filesystem::exists(wallet_path));

    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(crash_the_page(a.pid));
    const auto page = step(a, "page");
    const auto back = std::chrono::steady_clock::now() - killed;
    EXPECT_LE(back, std::chrono::seconds(10))
        << "back after " << std::chrono::duration_cast<std::chrono::milliseconds>(back).count() << " ms";
    EXPECT_EQ(member(page, {"reply"}), member(opened, {"reply"}));
    EXPECT_EQ(member(page, {"shows"}), R"({"lockButton":true,"locked":false,"unlocked":true,"wallet":"kept"})");
    EXPECT_EQ(occurrences(a.process->error_output(), ended), 1u) << a.process->error_output();

    // Again, within 30 seconds of the reload: a message, then status 1.
    ASSERT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(25));
    ASSERT_TRUE(crash_the_page(a.pid));
    const auto message = desktop.find_window("Zuv Wallet Devnet", std::chrono::seconds(10));
    ASSERT_TRUE(message) << a.process->error_output();
    EXPECT_EQ(desktop.window_pid(*message), a.pid);
    EXPECT_TRUE(page_processes(a.pid).empty()) << "the page is not loaded again";
    EXPECT_EQ(a.process->wait_for_exit(std::chrono::milliseconds(500)), -1) << "the message waits to be closed";
    ASSERT_TRUE(desktop.request_close(*message));
    EXPECT_EQ(a.process->wait_for_exit(std::chrono::seconds(10)), 1);
    const std::string err = a.process->error_output();
    EXPECT_EQ(occurrences(err, ended), 2u) << err;
    EXPECT_TRUE(err.ends_with("zuv-wallet: the page is gone: its process ended again within 30 seconds of a reload "
                              "(it crashed)\n"))
        << err;
  }

  // A wallet locked before the page's process ends: the page comes back
  // locked, and the program runs on.
  {
    Program b;
    ASSERT_TRUE(start(b)) << b.process->error_output();
    const auto locked = step(b, "attach",
                             JsonValue::array()
                                 .push(JsonValue::object()
                                           .set("action", "unlock")
                                           .set("path", wallet_path)
                                           .set("password", password))
                                 .push(JsonValue::object().set("action", "lock"))
                                 .push(JsonValue::object().set("action", "session"))
                                 .dump());
    ASSERT_EQ(member(locked, {"reply", "locked"}), "true") << locked.dump();

    ASSERT_TRUE(crash_the_page(b.pid));
    const auto page = step(b, "page");
    EXPECT_EQ(member(page, {"reply"}), member(locked, {"reply"}));
    EXPECT_EQ(member(page, {"shows"}), R"({"lockButton":false,"locked":true,"unlocked":false,"wallet":""})");
    ASSERT_TRUE(desktop.request_close(b.window));
    EXPECT_EQ(b.process->wait_for_exit(std::chrono::seconds(10)), 0);
    EXPECT_EQ(occurrences(b.process->error_output(), ended), 1u) << b.process->error_output();
  }
}

}  // namespace
}  // namespace zuv::e2e
