#pragma once
// What a window test stands on: its own X server (Xvfb, on a display it
// picks itself, so tests run side by side) that takes only clients with the
// session's cookie, a private home and data folder, a network namespace of
// the session's own for WebKitWebDriver, the browser it drives and the test
// scripts, and a few X11 helpers. No other user can reach the driver or the
// display: on a machine shared with others, whoever reaches a WebDriver can
// have it start any program as the test's user.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/process.hpp"

namespace zuv::e2e {

class DesktopSession {
 public:
  DesktopSession();  // makes the namespace and starts Xvfb; check skip_reason(), then ready()
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Why the session cannot be closed to other users here (no namespace can
  // be made); empty when it can. Tests skip with it rather than run open.
  [[nodiscard]] const std::string& skip_reason() const { return skip_reason_; }
  [[nodiscard]] bool ready() const { return !display_.empty(); }
  [[nodiscard]] const std::string& display() const { return display_; }  // ":N"
  [[nodiscard]] std::string data_home() const { return home_.path() + "/data"; }
  [[nodiscard]] std::string scratch() const { return home_.path() + "/scratch"; }
  // The program's own data folder under data_home().
  [[nodiscard]] std::string app_folder() const { return data_home() + "/dev.zuv.wallet"; }
  // DISPLAY, XAUTHORITY, HOME and the XDG folders of this session; no
  // Wayland, no inspector. A process started with it runs in the session's
  // network namespace, where 127.0.0.1 is the session's own.
  [[nodiscard]] Env env() const;

  // Lets the session's processes reach the host's 127.0.0.1:port (a node the
  // test started) at the same address, through a relay: the port inside the
  // namespace is forwarded, connection by connection.
  bool reach(int port);
  // Whether something accepts TCP connections on 127.0.0.1:port inside the
  // session's namespace (port_accepts below looks in the host's).
  bool accepts(int port);

  // Starts WebKitWebDriver in the session's namespace and waits until it
  // answers; its base URL, valid inside the namespace only.
  std::optional<std::string> start_webdriver();

  // Waits for a visible top-level window whose name ends with `name_suffix`.
  std::optional<unsigned long> find_window(const std::string& name_suffix, std::chrono::milliseconds timeout);
  // _NET_WM_PID of a window, or -1.
  long window_pid(unsigned long window);
  // Asks the window to close the way a window manager does (WM_DELETE_WINDOW).
  bool request_close(unsigned long window);

 private:
  // A new TCP socket of the session's namespace (-1 when none can be made).
  int socket_inside() const;
  // The session's X cookie file.
  [[nodiscard]] std::string xauthority() const { return home_.path() + "/xauthority"; }

  TempDir home_;
  std::string skip_reason_;
  std::vector<int> namespaces_;  // user (unless root), then network
  std::string cookie_;
  std::unique_ptr<Background> xvfb_;
  std::unique_ptr<Background> webdriver_;
  std::string display_;
  int relay_stop_[2] = {-1, -1};  // closing the write end ends the relays
  std::vector<std::thread> relays_;
};

// A loopback TCP listener that takes connections and never answers, like a
// node that hangs.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int connections();  // accepted so far

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

// Whether something accepts TCP connections on 127.0.0.1:port (in this
// process's network namespace).
bool port_accepts(int port);

// The TCP sockets listening in this process's network namespace that belong
// to this process or a process below it, other than `except` and the
// processes below it, as "address:port" (hexadecimal, as the kernel lists
// them).
std::vector<std::string> own_listeners(pid_t except);

// Whether a process has ended (gone, or a zombie nobody reaped yet).
bool process_ended(long pid);

// Runs a script of tests/browser with Node.js.
ProcessResult run_browser_script(const std::string& script, const std::vector<std::string>& args, const Env& env,
                                 std::chrono::seconds timeout);

}  // namespace zuv::e2e
