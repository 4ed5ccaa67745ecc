/*
 * Starts child processes for the end-to-end tests and collects what they write. run_process runs
 * one child to the end with piped input and output and a deadline; Background keeps a child
 * running while the test polls its non-blocking output, feeds its input and stops it;
 * run_with_terminal gives the child a pseudo-terminal and types each answer once its prompt shows.
 * All three fork, rewire descriptors, then join namespaces and set the environment in exec_child,
 * and report an exit code, or 128 plus the signal number. free_port, TempDir and random_token
 * supply ports, scratch directories and tokens.
 */
#include "tests/e2e/process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

namespace zuv::e2e {
namespace {

// The pointers point into `args`, so the array is only usable while `args` lives; execv needs the
// trailing null.
std::vector<char*> c_args(const std::vector<std::string>& args) {
  std::vector<char*> v;
  for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// Unset runs first, so a name listed in both ends up set; this runs in the forked child, so the
// test's own environment stays as it was.
void apply_env(const Env& env) {
  for (const auto& name : env.unset) unsetenv(name.c_str());
  for (const auto& [k, v] : env.set) setenv(k.c_str(), v.c_str(), 1);
}

// After fork only plain write and _exit are used, so no buffers are flushed and no exit handlers
// run twice; 127 is the result both when joining a namespace fails and when execv fails.
[[noreturn]] void exec_child(const std::vector<std::string>& args, const Env& env) {
  for (const int ns : env.join) {
    if (setns(ns, 0) != 0) {
      static constexpr char message[] = "could not join the test's namespaces\n";
      if (write(2, message, sizeof message - 1) < 0) {
      }
      _exit(127);
    }
  }
  apply_env(env);
  auto argv = c_args(args);
  execv(argv[0], argv.data());
  _exit(127);
}

// For example exit(3) gives 3, death by SIGKILL (9) gives 137, and any other state gives -1.
int decode_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Returns false on end of file and on any error, including nothing available yet on a non-blocking
// descriptor; callers treat false as closed or as drained.
bool read_some(int fd, std::string& into) {
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  return false;
}

}  // namespace

// ZUV_BINARY_DIR is set at compile time.
std::string program_path(const std::string& name) { return std::string(ZUV_BINARY_DIR) + "/" + name; }

ProcessResult run_process(const std::vector<std::string>& args, const Env& env, const std::string& input,
                          std::chrono::seconds timeout) {
  // O_CLOEXEC keeps these ends out of the executed program; the dup2 copies onto 0, 1 and 2 do not
  // carry the flag, so those stay open.
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    setsid();  // no controlling terminal: prompts must fail, not hang
    exec_child(args, env);
  }
  // The parent closes the child's ends so that reads see end of file once the child exits, and
  // closing the input after writing gives the child end of file on its input.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // With SIGPIPE ignored, a child that exits without reading its input makes this write fail
  // instead of killing the test; the result is discarded.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty() && write(in_pipe[1], input.data(), input.size()) < 0) {
  }
  close(in_pipe[1]);

  ProcessResult r;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool out_open = true, err_open = true;
  // -1 descriptors are ignored by poll, and the 200 ms wait keeps the deadline checked even when
  // the child is silent.
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    poll(fds, 2, 200);
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) out_open = read_some(out_pipe[0], r.out);
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) err_open = read_some(err_pipe[0], r.err);
    // A child past the deadline is killed and then reaped below, so its status reads 137.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  // This blocks until the child has ended, even when it closed both outputs earlier.
  waitpid(pid, &wstatus, 0);
  r.status = decode_status(wstatus);
  return r;
}

// Standard input is either a pipe the test writes to or /dev/null, so a child that reads it sees
// end of file at once.
Background::Background(const std::vector<std::string>& args, const Env& env, Input input) {
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) throw std::runtime_error("pipe");
  if (input == Input::pipe && pipe2(in_pipe, O_CLOEXEC)) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    const int source = input == Input::pipe ? in_pipe[0] : open("/dev/null", O_RDONLY);
    dup2(source, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    setsid();
    exec_child(args, env);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (input == Input::pipe) {
    close(in_pipe[0]);
    in_fd_ = in_pipe[1];
    signal(SIGPIPE, SIG_IGN);  // a process that stopped reading gives an error, not a signal
  }
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // Non-blocking reads let drain return as soon as nothing is pending.
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

// Closing the input first gives the child end of file; a child not yet reaped (status_ < 0) is
// then killed and waited for.
Background::~Background() {
  close_input();
  if (status_ < 0 && pid_ > 0) stop(SIGKILL);
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void Background::drain() {
  while (read_some(out_fd_, out_)) {
  }
  while (read_some(err_fd_, err_)) {
  }
}

// Returns all standard output so far, not just the match; the output is read once more after a
// timeout or exit so that lines written just before exit still count.
std::optional<std::string> Background::wait_for_output(const std::string& needle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    drain();
    if (out_.find(needle) != std::string::npos) return out_;
    if (std::chrono::steady_clock::now() > deadline || !running()) {
      drain();
      if (out_.find(needle) != std::string::npos) return out_;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string Background::output() {
  drain();
  return out_;
}
std::string Background::error_output() {
  drain();
  return err_;
}

// The first reap caches the decoded status in status_; from then on this is false without another
// waitpid.
bool Background::running() {
  if (status_ >= 0) return false;
  int wstatus = 0;
  if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
    status_ = decode_status(wstatus);
    return false;
  }
  return true;
}

// Retries writes cut short by a signal; false once the input is closed or a write fails, for
// example after the child exits.
bool Background::write_input(const std::string& text) {
  std::size_t done = 0;
  while (in_fd_ >= 0 && done < text.size()) {
    const ssize_t n = write(in_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return in_fd_ >= 0;
}

void Background::close_input() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

// On timeout this returns -1 and leaves the child running.
int Background::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  drain();
  return status_;
}

// If the child is still alive 10 s after `sig`, SIGKILL is sent again on every 10 ms check until
// it is reaped; SIGTERM gives 143.
int Background::stop(int sig) {
  if (!running()) return status_;
  kill(pid_, sig);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) kill(pid_, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  drain();
  return status_;
}

// forkpty makes the pseudo-terminal the child's controlling terminal and its input; with outputs
// moved to pipes, only what the child writes to the terminal itself reaches `screen`.
ProcessResult run_with_terminal(const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& answers, const Env& env,
                                std::chrono::seconds timeout) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) throw std::runtime_error("pipe");
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    exec_child(args, env);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  ProcessResult r;
  std::string screen;
  std::size_t next = 0, seen_upto = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool out_open = true, err_open = true, tty_open = true;
  while (out_open || err_open) {
    pollfd fds[3] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0},
                     {tty_open ? master : -1, POLLIN, 0}};
    poll(fds, 3, 100);
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) out_open = read_some(out_pipe[0], r.out);
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) err_open = read_some(err_pipe[0], r.err);
    if (tty_open && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) tty_open = read_some(master, screen);
    // Answers go in order, one per prompt; each search starts after the previous match, so a
    // prompt repeated later gets the next answer, not the same one again.
    if (next < answers.size()) {
      const auto at = screen.find(answers[next].first, seen_upto);
      if (at != std::string::npos) {
        seen_upto = at + answers[next].first.size();
        const std::string line = answers[next].second + "\n";
        if (write(master, line.data(), line.size()) < 0) {
        }
        ++next;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
  }
  // Here the child is reaped before the pipes and the terminal are closed.
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(out_pipe[0]);
  close(err_pipe[0]);
  close(master);
  r.status = decode_status(wstatus);
  return r;
}

// Binding to port 0 lets the kernel pick an unused loopback port, read back by getsockname; the
// socket is closed before return, so the caller binds the port itself.
int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  close(s);
  return port;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zuv-e2e-XXXXXX").string();
  // mkdtemp replaces the six X characters in place and creates the directory.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}
TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string random_token() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string t;
  // 48 characters drawn from the 62 in `alphabet` (sizeof counts the trailing null, hence the
  // minus one).
  for (int i = 0; i < 48; ++i) t.push_back(alphabet[rd() % (sizeof alphabet - 1)]);
  return t;
}

}  // namespace zuv::e2e
