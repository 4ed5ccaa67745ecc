#pragma once
// What the whole-program tests of the command-line wallet share: its prompts,
// a fixed set of recovery words, running a wallet command on a terminal, and
// reading what a command prints with the project's own JSON reader.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_value.hpp"
#include "core/json/record_reader.hpp"
#include "tests/e2e/process.hpp"

namespace zuv::e2e {

inline const std::string kPasswordPrompt = "Wallet password: ";
inline const std::string kWordsPrompt = "Recovery words (hidden): ";

// 23 times "abandon" and then "art": valid recovery words of a known wallet.
inline std::string abandon_art_words() {
  std::string words;
  for (int i = 0; i < 23; ++i) words += "abandon ";
  return words + "art";
}

// `zuv-private wallet <args>` on a terminal; each of `prompts` password
// prompts is answered with `password`.
inline ProcessResult run_wallet(std::vector<std::string> args, const std::string& password, int prompts = 1,
                                const Env& env = {}) {
  args.insert(args.begin(), {program_path("zuv-private"), "wallet"});
  return run_with_terminal(args, std::vector<std::pair<std::string, std::string>>(prompts, {kPasswordPrompt, password}),
                           env);
}

// `wallet restore --file <file>` with `words`, the password typed twice.
inline ProcessResult restore_wallet(const std::string& file, const std::string& password,
                                    const std::string& words = abandon_art_words(), const Env& env = {}) {
  return run_with_terminal({program_path("zuv-private"), "wallet", "restore", "--file", file},
                           {{kWordsPrompt, words}, {kPasswordPrompt, password}, {kPasswordPrompt, password}}, env);
}

// The JSON value a command printed on its first line (null when there is none
// or it does not read), with typed access to an object's members.
class Printed {
 public:
  explicit Printed(std::string_view out) {
    auto value = read_json_value(out.substr(0, out.find('\n')));
    if (value) value_ = std::move(*value);
  }
  const JsonValue& value() const { return value_; }
  // A string member, or "" when it is absent or no string.
  std::string text(std::string_view key) const {
    const JsonValue* v = value_.find(key);
    return v != nullptr && v->as_string() != nullptr ? *v->as_string() : std::string();
  }
  // An unsigned member, or the largest value when it is absent or no such number.
  std::uint64_t number(std::string_view key) const {
    const JsonValue* v = value_.find(key);
    return v != nullptr && v->as_u64() != nullptr ? *v->as_u64() : std::numeric_limits<std::uint64_t>::max();
  }
  // A boolean member; false when it is absent or no boolean.
  bool flag(std::string_view key) const {
    const JsonValue* v = value_.find(key);
    return v != nullptr && v->as_bool() != nullptr && *v->as_bool();
  }

 private:
  JsonValue value_;
};

}  // namespace zuv::e2e
