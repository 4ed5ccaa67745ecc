#pragma once
// Starting the project's programs as real processes for whole-program tests:
// run to completion with captured output, run in the background, or drive a
// program's terminal prompts through a pseudo-terminal.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zuv::e2e {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct Env {
  std::map<std::string, std::string> set;  // added or replaced
  std::vector<std::string> unset;
  // Namespaces the process joins before it starts, in this order (a user
  // namespace before what it owns): open /proc/PID/ns/* descriptors that
  // their owner keeps open meanwhile. A process that cannot join them does
  // not start (status 127).
  std::vector<int> join{};
};

// Path of a program built in this build tree, e.g. "zuv-private".
std::string program_path(const std::string& name);

// Runs to completion (killed after `timeout`), standard input from `input`.
ProcessResult run_process(const std::vector<std::string>& args, const Env& env = {}, const std::string& input = "",
                          std::chrono::seconds timeout = std::chrono::seconds(120));

// Where a background process's standard input comes from.
enum class Input { none, pipe };

// A background process; killed (SIGTERM, then SIGKILL) when destroyed.
class Background {
 public:
  // With Input::pipe the test writes the process's standard input itself.
  Background(const std::vector<std::string>& args, const Env& env = {}, Input input = Input::none);
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background();

  pid_t pid() const { return pid_; }
  // Waits until the standard output holds `needle`, up to `timeout`; returns the output so far.
  std::optional<std::string> wait_for_output(const std::string& needle, std::chrono::milliseconds timeout);
  std::string output();        // standard output so far
  std::string error_output();  // standard error so far
  // Stops the process with `sig` and waits; returns its status (128 + signal when killed).
  int stop(int sig = 15);
  bool running();
  // Waits up to `timeout` for the process to end by itself; its status, or -1.
  int wait_for_exit(std::chrono::milliseconds timeout);

  // Standard input, with Input::pipe: writes all of `text` (false when the
  // process no longer reads), and closes it (the process sees its end).
  bool write_input(const std::string& text);
  void close_input();

 private:
  void drain();
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1, in_fd_ = -1;
  std::string out_, err_;
  int status_ = -1;
};

// Runs a program on a pseudo-terminal: every time the terminal shows the next
// prompt of `answers` (prompt text -> line to type), the line is typed.
// Standard output and error are captured apart from the terminal.
ProcessResult run_with_terminal(const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& answers, const Env& env = {},
                                std::chrono::seconds timeout = std::chrono::seconds(300));

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// A new empty folder under the system's temporary folder, removed when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A random token of 48 visible characters, as tests hand to nodes.
std::string random_token();

}  // namespace zuv::e2e
