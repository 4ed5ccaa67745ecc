#include "tests/desktop/desktop_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace zuv::e2e {
namespace {

// A window listed by XQueryTree may be gone by the time it is asked about
// (WebKit opens and closes windows of its own). Xlib's default handler ends
// the process on such an error; this one lets the request fail instead, and
// the helpers below treat a failed request as a window that is not there.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// One connection to the session's display for the helpers below, with X
// protocol errors not fatal while it is open. It brings the session's
// cookie itself: this process has no XAUTHORITY of the session's.
class XConnection {
 public:
  XConnection(const std::string& display, std::string cookie)
      : previous_(XSetErrorHandler(ignore_x_error)), d_(open(display, cookie)) {}
  ~XConnection() {
    if (d_ != nullptr) XCloseDisplay(d_);
    XSetErrorHandler(previous_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  Display* get() const { return d_; }

 private:
  static Display* open(const std::string& display, std::string& cookie) {
    static char kind[] = "MIT-MAGIC-COOKIE-1";
    XSetAuthorization(kind, sizeof kind - 1, cookie.data(), static_cast<int>(cookie.size()));
    Display* d = XOpenDisplay(display.c_str());
    XSetAuthorization(nullptr, 0, nullptr, 0);
    return d;
  }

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

// One message over a Unix socket: a line of text (empty for success) and up
// to two descriptors. It allocates nothing, as the sender may be a child
// forked from a process with threads.
void send_message(int channel, const char* text, const int* fds, int count) {
  char body[256] = "#";  // never empty, so that an empty text still arrives
  std::strncat(body, text, sizeof body - 2);
  iovec io{body, std::strlen(body)};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)] = {};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  if (count > 0) {
    m.msg_control = control;
    m.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
  }
  if (sendmsg(channel, &m, MSG_NOSIGNAL) < 0) {
  }
}

// Receives what send_message sent: the text, or "no answer" when nothing came.
std::string receive_message(int channel, std::vector<int>& fds) {
  char body[256];
  iovec io{body, sizeof body};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)] = {};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(channel, &m, MSG_CMSG_CLOEXEC);
  if (n <= 0) return "no answer";
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      fds.push_back(fd);
    }
  }
  return std::string(body + 1, static_cast<std::size_t>(n) - 1);
}

// Runs `child` in a forked process that answers over a socket pair; gives
// the answer's text and descriptors.
template <class Child>
std::string ask_child(std::vector<int>& fds, Child&& child) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return std::strerror(errno);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pair[0]);
    child(pair[1]);
    _exit(0);
  }
  close(pair[1]);
  std::string text = pid < 0 ? std::string("fork: ") + std::strerror(errno) : receive_message(pair[0], fds);
  close(pair[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return text;
}

bool write_file(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto size = static_cast<ssize_t>(std::strlen(text));
  const bool ok = write(fd, text, static_cast<std::size_t>(size)) == size;
  close(fd);
  return ok;
}

// Makes a network namespace with loopback up and gives descriptors of it
// (and of its user namespace, for a user other than root, who can make a
// network namespace only inside a user namespace of their own; it maps only
// that user and group, so that files keep their owners). The namespaces live
// as long as the descriptors stay open; `why_not` says what failed.
std::vector<int> make_namespaces(std::string& why_not) {
  const bool with_user = geteuid() != 0;
  char uid_map[64], gid_map[64];
  std::snprintf(uid_map, sizeof uid_map, "%u %u 1\n", geteuid(), geteuid());
  std::snprintf(gid_map, sizeof gid_map, "%u %u 1\n", getegid(), getegid());
  std::vector<int> fds;
  const std::string text = ask_child(fds, [&](int channel) {
    char why[200];
    const auto fail = [&](const char* what) {
      std::snprintf(why, sizeof why, "%s: %s", what, std::strerror(errno));
      send_message(channel, why, nullptr, 0);
      _exit(1);
    };
    if (unshare(CLONE_NEWNET | (with_user ? CLONE_NEWUSER : 0)) != 0)
      fail(with_user ? "no user and network namespace can be made here" : "no network namespace can be made here");
    if (with_user && !(write_file("/proc/self/setgroups", "deny") && write_file("/proc/self/uid_map", uid_map) &&
                       write_file("/proc/self/gid_map", gid_map)))
      fail("the user namespace's ids cannot be mapped");
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0 || ioctl(s, SIOCGIFFLAGS, &lo) != 0) fail("the namespace's loopback cannot be read");
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    if (ioctl(s, SIOCSIFFLAGS, &lo) != 0) fail("the namespace's loopback cannot be brought up");
    int ns[2];
    int count = 0;
    if (with_user && (ns[count++] = ::open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC)) < 0) fail("/proc/self/ns/user");
    if ((ns[count++] = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) < 0) fail("/proc/self/ns/net");
    send_message(channel, "", ns, count);
  });
  if (!text.empty() || fds.size() != (with_user ? 2u : 1u)) {
    why_not = "the window tests run only closed to other users, in a network namespace of their own, and " +
              (text.empty() ? std::string("the namespace did not come") : text);
    for (const int fd : fds) close(fd);
    return {};
  }
  return fds;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int connect_loopback(int fd, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Forwards each connection to `listener` (a socket of the session's
// namespace) to the host's 127.0.0.1:port, both ways, until `stop` is
// closed. An end of one direction is passed on as a half close.
void relay(int listener, int port, int stop) {
  struct Link {
    std::array<int, 2> fd;                 // inside, host
    std::array<bool, 2> open{true, true};  // reading from each side
  };
  std::vector<Link> links;
  for (;;) {
    std::vector<pollfd> fds{{stop, POLLIN, 0}, {listener, POLLIN, 0}};
    for (const auto& l : links)
      for (int side = 0; side < 2; ++side) fds.push_back({l.open[side] ? l.fd[side] : -1, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    for (std::size_t i = links.size(); i-- > 0;) {
      auto& l = links[i];
      for (int side = 0; side < 2; ++side) {
        if (!l.open[side] || (fds[2 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buf[65536];
        const ssize_t n = read(l.fd[side], buf, sizeof buf);
        if (n > 0 && write_all(l.fd[1 - side], buf, static_cast<std::size_t>(n))) continue;
        l.open[side] = false;
        shutdown(l.fd[1 - side], SHUT_WR);
      }
      if (!l.open[0] && !l.open[1]) {
        close(l.fd[0]);
        close(l.fd[1]);
        links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if ((fds[1].revents & POLLIN) != 0) {
      const int inside = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (inside < 0) continue;
      const int host = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (host >= 0 && connect_loopback(host, port) == 0) {
        links.push_back({{inside, host}});
      } else {
        if (host >= 0) close(host);
        close(inside);
      }
    }
  }
  for (const auto& l : links) {
    close(l.fd[0]);
    close(l.fd[1]);
  }
  close(listener);
}

// The Xauthority entry of a cookie for any host and display: Xvfb reads the
// cookie, clients (Xlib) take the entry for their display.
std::string xauthority_entry(const std::string& cookie) {
  const auto field = [](const std::string& bytes) {
    return std::string{static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size() & 0xff)} + bytes;
  };
  return std::string("\xff\xff", 2) + field("") + field("") + field("MIT-MAGIC-COOKIE-1") + field(cookie);
}

}  // namespace

DesktopSession::DesktopSession() {
  namespaces_ = make_namespaces(skip_reason_);
  if (namespaces_.empty()) return;
  if (pipe2(relay_stop_, O_CLOEXEC) != 0) return;
  std::filesystem::create_directories(data_home());
  std::filesystem::create_directories(scratch());
  // The display's cookie, in a file of the test's own (its folder is 0700):
  // no other user can connect to the display.
  cookie_.resize(16);
  if (getrandom(cookie_.data(), cookie_.size(), 0) != static_cast<ssize_t>(cookie_.size())) return;
  const int auth = ::open(xauthority().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const std::string entry = xauthority_entry(cookie_);
  const bool written = auth >= 0 && write_all(auth, entry.data(), entry.size());
  if (auth >= 0) close(auth);
  if (!written) return;
  // Xvfb picks a free display and writes its number to standard output.
  xvfb_ = std::make_unique<Background>(std::vector<std::string>{
      "/usr/bin/Xvfb", "-displayfd", "1", "-auth", xauthority(), "-screen", "0", "1400x1000x24", "-nolisten", "tcp",
      "-noreset"});
  if (auto out = xvfb_->wait_for_output("\n", std::chrono::seconds(20))) {
    const auto number = out->substr(0, out->find('\n'));
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) display_ = ":" + number;
  }
}

DesktopSession::~DesktopSession() {
  // The driver's browser runs in the driver's process group.
  if (webdriver_ && webdriver_->running()) kill(-webdriver_->pid(), SIGTERM);
  webdriver_.reset();
  // On SIGTERM Xvfb removes its socket and lock file; killed, it leaves them.
  if (xvfb_) xvfb_->stop(SIGTERM);
  xvfb_.reset();
  if (relay_stop_[1] >= 0) close(relay_stop_[1]);
  for (auto& t : relays_) t.join();
  if (relay_stop_[0] >= 0) close(relay_stop_[0]);
  for (const int fd : namespaces_) close(fd);
}

Env DesktopSession::env() const {
  Env e;
  e.set = {{"DISPLAY", display_},
           {"XAUTHORITY", xauthority()},
           {"HOME", home_.path()},
           {"XDG_DATA_HOME", data_home()},
           {"XDG_CONFIG_HOME", home_.path() + "/config"},
           {"XDG_CACHE_HOME", home_.path() + "/cache"},
           {"GDK_BACKEND", "x11"},
           {"NO_AT_BRIDGE", "1"}};
  e.unset = {"WAYLAND_DISPLAY", "WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "ZUV_RPC_TOKEN",
             "G_MESSAGES_DEBUG"};
  e.join = namespaces_;
  return e;
}

int DesktopSession::socket_inside() const {
  std::vector<int> fds;
  const auto& namespaces = namespaces_;
  ask_child(fds, [&](int channel) {
    for (const int ns : namespaces)
      if (setns(ns, 0) != 0) return;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s >= 0) send_message(channel, "", &s, 1);
  });
  for (std::size_t i = 1; i < fds.size(); ++i) close(fds[i]);
  return fds.empty() ? -1 : fds[0];
}

bool DesktopSession::reach(int port) {
  const int listener = socket_inside();
  if (listener < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 64) != 0) {
    close(listener);
    return false;
  }
  relays_.emplace_back(relay, listener, port, relay_stop_[0]);
  return true;
}

bool DesktopSession::accepts(int port) {
  const int s = socket_inside();
  const bool ok = s >= 0 && connect_loopback(s, port) == 0;
  if (s >= 0) close(s);
  return ok;
}

std::optional<std::string> DesktopSession::start_webdriver() {
  // The namespace is the session's own: nothing else there takes this port,
  // and the relays' ports are the host's ephemeral ones, above it.
  const int port = 4444;
  webdriver_ = std::make_unique<Background>(
      std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)}, env());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end && webdriver_->running()) {
    if (accepts(port)) return "http://127.0.0.1:" + std::to_string(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::optional<unsigned long> DesktopSession::find_window(const std::string& name_suffix,
                                                         std::chrono::milliseconds timeout) {
  XConnection x(display_, cookie_);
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
  XConnection x(display_, cookie_);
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
  XConnection x(display_, cookie_);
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

std::vector<std::string> own_listeners(pid_t except) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    // After the name: the state, then the parent's id.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid) parent[std::stoi(name)] = ppid;
  }
  const auto below = [&](pid_t pid, pid_t top) {
    for (int depth = 0; pid > 0 && depth < 64; ++depth, pid = parent.contains(pid) ? parent[pid] : 0)
      if (pid == top) return true;
    return false;
  };
  std::set<std::string> sockets;  // inode numbers
  for (const auto& [pid, ppid] : parent) {
    if (!below(pid, getpid()) || (except > 0 && below(pid, except))) continue;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
      if (!ec && target.starts_with("socket:[")) sockets.insert(target.substr(8, target.size() - 9));
    }
  }
  std::vector<std::string> found;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode &&
          state == "0A" && sockets.contains(inode))
        found.push_back(local);
    }
  }
  return found;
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
