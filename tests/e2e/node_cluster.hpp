#pragma once
// Real node processes on loopback for whole-program tests: start a node on
// its own database and port, mine on it, read its status, and wait until a
// set of nodes agrees on a tip.
#include <sodium.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/encoding/transparent_address.hpp"
#include "core/json/json_value.hpp"
#include "core/json/record_reader.hpp"
#include "net/http_client.hpp"
#include "tests/e2e/process.hpp"

namespace zuv::e2e {

inline const std::string& zuv_program() {
  static const std::string path = program_path("zuv-private");
  return path;
}

// A fresh transparent address to mine to.
inline std::string fresh_miner_address() {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  return transparent_address_v2(std::span<const std::uint8_t, 32>(pk.data(), 32));
}

// One node: its database stays in `dir` across restarts; its port is fixed
// when the object is made, so peers can name it before it runs.
class TestNode {
 public:
  TestNode(const TempDir& dir, std::string name, std::string token)
      : db_(dir.file(name + ".db")), port_(free_port()), token_(std::move(token)) {}

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

  // Starts the process with these peers and waits for its banner.
  void start(const std::vector<std::string>& peers = {}) {
    std::vector<std::string> args{zuv_program(), "node", "--db", db_, "--bind", "127.0.0.1:" + std::to_string(port_)};
    for (const auto& p : peers) {
      args.push_back("--peer");
      args.push_back(p);
    }
    process_ = std::make_unique<Background>(args, Env{{{"ZUV_RPC_TOKEN", token_}}, {}});
    started_ = process_->wait_for_output("Experimental shielded devnet at", std::chrono::seconds(30)).has_value();
  }
  bool started() const { return started_; }
  // Stops the process (SIGTERM) and gives its status: 128 + 15 for a node
  // that ended on the signal, -1 when none ran.
  int stop() {
    const int status = process_ ? process_->stop() : -1;
    process_.reset();
    return status;
  }
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  std::string error_output() { return process_ ? process_->error_output() : std::string(); }

  // Mines `blocks` blocks on this node with the program's own miner.
  ProcessResult mine(int blocks, const std::string& address) const {
    return run_process({zuv_program(), "mine", "--address", address, "--node", url(), "--blocks",
                        std::to_string(blocks), "--interval", "0"},
                       Env{{{"ZUV_RPC_TOKEN", token_}}, {}});
  }

  // GET of an open or protected route, read as JSON; nothing when it fails.
  std::optional<JsonValue> get(const std::string& route, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    auto client = net::HttpClient::create({.timeout = timeout});
    if (!client) return std::nullopt;
    auto body = net::get_body_limited(*client, url() + route, token_);
    if (!body) return std::nullopt;
    auto value = read_json_value(*body);
    if (!value) return std::nullopt;
    return std::move(*value);
  }

  std::string tip() const { return text_of(get("/status"), "tip"); }
  std::uint64_t number(const std::string& key) const {
    auto status = get("/status");
    const JsonValue* v = status ? status->find(key) : nullptr;
    return v != nullptr && v->as_u64() != nullptr ? *v->as_u64() : ~std::uint64_t{0};
  }

  static std::string text_of(const std::optional<JsonValue>& value, const std::string& key) {
    const JsonValue* v = value ? value->find(key) : nullptr;
    return v != nullptr && v->as_string() != nullptr ? *v->as_string() : std::string();
  }

 private:
  std::string db_;
  int port_;
  std::string token_;
  std::unique_ptr<Background> process_;
  bool started_ = false;
};

// Polls until `done` holds or `timeout` passes; gives the last answer.
template <class Done>
bool eventually(Done&& done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Whether every node reports `tip`.
inline bool all_at(const std::vector<const TestNode*>& nodes, const std::string& tip) {
  for (const auto* n : nodes) {
    if (n->tip() != tip) return false;
  }
  return true;
}

}  // namespace zuv::e2e
