// zuv-wallet-harness: the desktop wallet's core without a window, driven by
// JSON lines on standard input, for tests of the core and of the page.
//
//   in:  {"id": <any JSON>, "cmd": "wallet_action", "args": {"request": {...}}}
//        {"id": ..., "cmd": "advance_clock", "args": {"seconds": <u64>}}
//        {"id": ..., "cmd": "idle_pass"}
//   out: {"id": <the same JSON>, "value": <reply>} or {"id": ..., "error": "<text>"}
//        {"event": "wallet-locked"}
//
// Replies come when their requests finish, so their order may differ from
// the input's. At the end of the input the harness waits for every running
// request, writes its last lines and exits 0. The node token comes from
// ZUV_RPC_TOKEN as in the program.
#include <sodium.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "desktop/wallet_app.hpp"

namespace zuv::desktop {
namespace {

constexpr std::string_view kUsage = "usage: zuv-wallet-harness --data-dir DIR\n";

// Lines for standard output, written by one thread so that producers (pool
// threads, the event sink under the state lock) only queue.
class LineWriter {
 public:
  LineWriter() : thread_([this] { run(); }) {}
  ~LineWriter() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void push(std::string line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return closing_ || !lines_.empty(); });
      if (lines_.empty()) return;
      std::string line = std::move(lines_.front());
      lines_.pop_front();
      lock.unlock();
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
      sodium_memzero(line.data(), line.capacity());  // a reply may hold recovery words
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool closing_ = false;
  std::thread thread_;
};

std::string error_line(std::string_view id, std::string_view text) {
  std::string line = "{\"id\":";
  line += id;
  line += ",\"error\":";
  write_json_string(line, text);
  line += "}";
  return line;
}

std::string value_line(std::string_view id, std::string_view value) {
  // Reserved whole, so no grown-out buffer of a reply is freed unwiped.
  std::string line;
  line.reserve(id.size() + value.size() + 16);
  line = "{\"id\":";
  line += id;
  line += ",\"value\":";
  line += value;
  line += "}";
  return line;
}

struct Harness {
  std::shared_ptr<AdjustableClock> clock;
  LineWriter& out;
  WalletApp& app;

  void handle(std::string_view text) {
    auto members = read_object_members(text);
    if (!members) {
      out.push(error_line("null", "invalid line: " + members.error()));
      return;
    }
    std::string id = "null";
    std::string_view cmd_text, args_text;
    for (const auto& m : *members) {
      if (m.key == "id") id = std::string(m.value);
      if (m.key == "cmd") cmd_text = m.value;
      if (m.key == "args") args_text = m.value;
    }
    JsonTextReader cmd_reader(cmd_text);
    auto cmd = cmd_reader.read_text_field();
    if (!cmd) {
      out.push(error_line(id, "invalid line: `cmd` must be a string"));
      return;
    }
    if (*cmd == "wallet_action") {
      app.invoke(args_text.empty() ? std::string_view("{}") : args_text,
                 [this, id](WalletApp::Outcome outcome) {
                   out.push(outcome ? value_line(id, outcome->view()) : error_line(id, outcome.error()));
                 });
    } else if (*cmd == "advance_clock") {
      advance_clock(id, args_text);
    } else if (*cmd == "idle_pass") {
      auto locked = app.idle_pass();
      out.push(locked ? value_line(id, *locked ? R"({"locked":true})" : R"({"locked":false})")
                      : error_line(id, locked.error().message));
    } else {
      out.push(error_line(id, "unknown command `" + *cmd + "`"));
    }
  }

  void advance_clock(const std::string& id, std::string_view args_text) {
    auto members = read_object_members(args_text.empty() ? std::string_view("{}") : args_text);
    std::optional<std::uint64_t> seconds;
    if (members) {
      for (const auto& m : *members) {
        if (m.key != "seconds") continue;
        JsonTextReader r(m.value);
        if (auto n = r.read_unsigned64_field()) seconds = *n;
      }
    }
    if (!seconds) {
      out.push(error_line(id, "advance_clock needs {\"seconds\": <whole seconds>}"));
      return;
    }
    clock->advance(std::chrono::seconds(*seconds));
    out.push(value_line(id, "null"));
  }
};

int run(int argc, char** argv) {
  std::string data_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
  }
  if (data_dir.empty()) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }

  LineWriter out;
  // The idle clock moves only when the driver says so: how long a page took
  // to open between two steps never counts towards the idle lock.
  auto clock = std::make_shared<AdjustableClock>(false);
  WalletSeam seam = default_seam();
  seam.now = [clock] { return clock->now(); };
  seam.data_folder = [dir = std::filesystem::path(data_dir)]() -> Result<std::filesystem::path> { return dir; };
  seam.emit = [&out](std::string_view event) {
    std::string line = "{\"event\":";
    write_json_string(line, event);
    line += "}";
    out.push(std::move(line));
  };
  {
    WalletApp app(std::move(seam));
    Harness harness{clock, out, app};
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") != std::string::npos) harness.handle(line);
      sodium_memzero(line.data(), line.capacity());
    }
    app.wait_for_requests();
  }
  return 0;
}

}  // namespace
}  // namespace zuv::desktop

int main(int argc, char** argv) { return zuv::desktop::run(argc, argv); }
