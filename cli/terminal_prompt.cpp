/*
 * Reads one secret line from /dev/tty with echo turned off. prompt_hidden saves the terminal
 * settings and copies them into globals. It installs restore_and_reraise for SIGINT, SIGTERM,
 * SIGHUP and SIGQUIT, then turns echo off. From that point a Restorer destructor puts back the
 * settings and the previous signal actions on every return path. If one of those signals arrives
 * mid-prompt, the handler restores the terminal, reinstalls the previous action and raises the
 * signal again. The process then reacts as it would have without the prompt.
 */
#include "cli/terminal_prompt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zuv::cli {
namespace {

// The terminal state to put back if a signal ends the process mid-prompt.
int g_tty_fd = -1;
termios g_saved{};
std::atomic<bool> g_restore_needed{false};
struct sigaction g_old_int {}, g_old_term {}, g_old_hup {}, g_old_quit {};

void restore_and_reraise(int sig) {
  if (g_restore_needed.load()) tcsetattr(g_tty_fd, TCSAFLUSH, &g_saved);
  // Only these four signals are routed here; any signal other than the first three selects
  // SIGQUIT's saved action.
  const struct sigaction* old = sig == SIGINT    ? &g_old_int
                                : sig == SIGTERM ? &g_old_term
                                : sig == SIGHUP  ? &g_old_hup
                                                 : &g_old_quit;
  sigaction(sig, old, nullptr);
  raise(sig);
}

Error os_error(const char* what) { return Error(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

Result<SecretBytes> prompt_hidden(std::string_view prompt) {
  // O_NOCTTY keeps /dev/tty from becoming the controlling terminal of a process that has none.
  // O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(os_error("cannot open the terminal"));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};

  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return fail(os_error("cannot read the terminal settings"));
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ECHONL still echoes the final newline, so the cursor moves past the hidden input.
  quiet.c_lflag |= ECHONL;

  // The globals are filled before any handler is installed, so a signal arriving right after
  // installation already has the settings to put back.
  g_tty_fd = fd;
  g_saved = saved;
  struct sigaction sa {};
  sa.sa_handler = restore_and_reraise;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &g_old_int);
  sigaction(SIGTERM, &sa, &g_old_term);
  sigaction(SIGHUP, &sa, &g_old_hup);
  sigaction(SIGQUIT, &sa, &g_old_quit);
  g_restore_needed = true;

  // Restorer is declared after Closer, so it is destroyed first and tcsetattr runs while the
  // descriptor is still open.
  struct Restorer {
    int fd;
    const termios& saved;
    ~Restorer() {
      tcsetattr(fd, TCSAFLUSH, &saved);
      g_restore_needed = false;
      sigaction(SIGINT, &g_old_int, nullptr);
      sigaction(SIGTERM, &g_old_term, nullptr);
      sigaction(SIGHUP, &g_old_hup, nullptr);
      sigaction(SIGQUIT, &g_old_quit, nullptr);
    }
  } restorer{fd, saved};

  // TCSAFLUSH discards input typed before echo went off, so those keystrokes do not become part of
  // the secret.
  if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) return fail(os_error("cannot turn off the terminal echo"));
  for (std::size_t done = 0; done < prompt.size();) {
    const ssize_t n = write(fd, prompt.data() + done, prompt.size() - done);
    // A signal handled elsewhere can interrupt the write with EINTR; the write is retried without
    // counting bytes.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(os_error("cannot write to the terminal"));
    done += static_cast<std::size_t>(n);
  }

  SecretBytes line;
  for (;;) {
    unsigned char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error("cannot read from the terminal"));
    // End of input before a newline, as with Ctrl-D on an empty line, is an error rather than a
    // shorter secret.
    if (n == 0) return fail("unexpected end of input while reading from the terminal");
    if (c == '\n') break;
    line.push_back(c);
  }
  // Only one trailing carriage return is dropped: "abc\r\n" yields "abc".
  if (!line.empty() && line.data()[line.size() - 1] == '\r') {
    SecretBytes trimmed(std::span<const std::uint8_t>(line.data(), line.size() - 1));
    return trimmed;
  }
  return line;
}

}  // namespace zuv::cli
