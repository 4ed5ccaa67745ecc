#include "tests/desktop/desktop_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace zuv::e2e {
namespace {

// A window listed by XQueryTree may be gone by the time it is asked about
// (WebKit opens and closes windows of its own). Xlib's default handler ends
// the process on such an error; this one lets the request fail instead, and
// the helpers below treat a failed request as a window that is not there.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// One connection to the session's display for the helpers below, with X
// protocol errors not fatal while it is open.
class XConnection {
 public:
  explicit XConnection(const std::string& display)
      : previous_(XSetErrorHandler(ignore_x_error)), d_(XOpenDisplay(display.c_str())) {}
  ~XConnection() {
    if (d_ != nullptr) XCloseDisplay(d_);
    XSetErrorHandler(previous_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  Display* get() const { return d_; }

 private:
  XErrorHandler previous_;
  Display* d_;
};

std::string utf8_property(Display* d, Window w, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, XInternAtom(d, "UTF8_STRING", False),
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    out.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

bool viewable(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
}

}  // namespace

DesktopSession::DesktopSession() {
  std::filesystem::create_directories(data_home());
  std::filesystem::create_directories(scratch());
  // Xvfb picks a free display and writes its number to standard output.
  xvfb_ = std::make_unique<Background>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                                                "1400x1000x24", "-nolisten", "tcp", "-noreset"});
  if (auto out = xvfb_->wait_for_output("\n", std::chrono::seconds(20))) {
    const auto number = out->substr(0, out->find('\n'));
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) display_ = ":" + number;
  }
}

DesktopSession::~DesktopSession() {
  // The driver's browser runs in the driver's process group.
  if (webdriver_ && webdriver_->running()) kill(-webdriver_->pid(), SIGTERM);
  webdriver_.reset();
  xvfb_.reset();
}

Env DesktopSession::env() const {
  Env e;
  e.set = {{"DISPLAY", display_},
           {"HOME", home_.path()},
           {"XDG_DATA_HOME", data_home()},
           {"XDG_CONFIG_HOME", home_.path() + "/config"},
           {"XDG_CACHE_HOME", home_.path() + "/cache"},
           {"GDK_BACKEND", "x11"},
           {"NO_AT_BRIDGE", "1"}};
  e.unset = {"WAYLAND_DISPLAY", "WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "ZUV_RPC_TOKEN",
             "G_MESSAGES_DEBUG"};
  return e;
}

std::optional<std::string> DesktopSession::start_webdriver() {
  const int port = free_port();
  webdriver_ = std::make_unique<Background>(
      std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)}, env());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end && webdriver_->running()) {
    if (port_accepts(port)) return "http://127.0.0.1:" + std::to_string(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::optional<unsigned long> DesktopSession::find_window(const std::string& name_suffix,
                                                         std::chrono::milliseconds timeout) {
  XConnection x(display_);
  if (x.get() == nullptr) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<unsigned long> found;
    if (XQueryTree(x.get(), DefaultRootWindow(x.get()), &root, &parent, &children, &count) != 0) {
      for (unsigned int i = 0; i < count && !found; ++i) {
        const auto name = utf8_property(x.get(), children[i], "_NET_WM_NAME");
        if (name.ends_with(name_suffix) && viewable(x.get(), children[i])) found = children[i];
      }
      if (children != nullptr) XFree(children);
    }
    if (found) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

long DesktopSession::window_pid(unsigned long window) {
  XConnection x(display_);
  if (x.get() == nullptr) return -1;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(x.get(), window, XInternAtom(x.get(), "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && count == 1)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data != nullptr) XFree(data);
  return pid;
}

bool DesktopSession::request_close(unsigned long window) {
  XConnection x(display_);
  if (x.get() == nullptr) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(x.get(), "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x.get(), "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(x.get(), window, False, NoEventMask, &e) != 0;
  XSync(x.get(), False);
  return sent;
}

SilentListener::SilentListener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 16) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
}

SilentListener::~SilentListener() {
  for (const int c : accepted_) close(c);
  if (fd_ >= 0) close(fd_);
}

int SilentListener::connections() {
  for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) accepted_.push_back(c);
  return static_cast<int>(accepted_.size());
}

bool port_accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

bool process_ended(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const auto close_paren = line.rfind(')');
  return close_paren == std::string::npos || line.substr(close_paren + 2, 1) == "Z";
}

ProcessResult run_browser_script(const std::string& script, const std::vector<std::string>& args, const Env& env,
                                 std::chrono::seconds timeout) {
  const std::string dir = std::string(ZUV_SOURCE_DIR) + "/tests/browser";
  std::vector<std::string> argv{"/usr/bin/env", "node", dir + "/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, env, "", timeout);
}

}  // namespace zuv::e2e
