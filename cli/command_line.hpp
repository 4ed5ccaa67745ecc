#pragma once
// The command line of zuv-private: the command tree, the records a parse is
// read into, and how help, version and malformed command lines end the process.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace zuv::cli {

inline constexpr const char* kProgramName = "zuv-chain";
inline constexpr const char* kProgramVersion = "0.1.0";
inline constexpr const char* kProgramAbout = "ZUV experimental shielded devnet v2; no mainnet";
inline constexpr const char* kTokenEnv = "ZUV_RPC_TOKEN";

struct Connection {
  std::string node;
  std::string token;
  std::uint32_t account = 0;
};

struct Node {
  std::string db;
  std::string bind;
  std::string token;
  std::vector<std::string> peer;
};
struct Genesis {};
struct Mine {
  std::string address;
  std::string node;
  std::string token;
  std::uint64_t blocks = 0;
  std::uint64_t interval = 0;
  std::size_t threads = 0;
  std::uint64_t cpu_percent = 0;
};

struct Create {
  std::string file;
};
struct Restore {
  std::string file;
};
struct Address {
  std::string file;
  std::uint32_t account = 0;
  std::uint32_t index = 0;
};
struct Balance {
  std::string file;
  Connection connection;
};
struct History {
  std::string file;
  Connection connection;
};
// The three payment commands take the same options and differ only in what
// they pay: one record, one type per command.
enum class PaymentKind : std::uint8_t { shield, send, unshield };
template <PaymentKind Kind>
struct PaymentCommand {
  static constexpr PaymentKind kind = Kind;
  std::string file;
  // A shield may leave the recipient out: it then pays the account's own
  // shielded address.
  std::conditional_t<Kind == PaymentKind::shield, std::optional<std::string>, std::string> to;
  std::uint64_t amount_atoms = 0;
  std::uint64_t fee_atoms = 0;
  Connection connection;
};
using Shield = PaymentCommand<PaymentKind::shield>;
using Send = PaymentCommand<PaymentKind::send>;
using Unshield = PaymentCommand<PaymentKind::unshield>;
struct ViewKey {
  std::string file;
  std::string output;
  std::uint32_t account = 0;
};
struct Watch {
  std::string view_file;
  Connection connection;
};

using Wallet = std::variant<Create, Restore, Address, Balance, History, Shield, Send, Unshield, ViewKey, Watch>;
using Cli = std::variant<Node, Genesis, Mine, Wallet>;

// What a parse that does not yield a command ends with: the texts for the two
// streams and the exit status.
struct ParseExit {
  int status = 0;
  std::string out;
  std::string err;
};

// One record per command; the options of the command line are bound to
// their fields, which hold the declared defaults until a parse fills them.
struct CommandRecords {
  Node node;
  Mine mine;
  Create create;
  Restore restore;
  Address address;
  Balance balance;
  History history;
  Shield shield;
  Send send;
  Unshield unshield;
  ViewKey view_key;
  Watch watch;
};

// Builds a fresh command definition whose options fill `into`; reads
// ZUV_RPC_TOKEN from the environment.
std::unique_ptr<CLI::App> build_cli_command(CommandRecords& into);

// Parses the given arguments (the first is the program's path). Pure apart from
// reading the environment, so tests can drive it.
std::variant<Cli, ParseExit> parse_arguments(const std::vector<std::string>& args);

// Parses the process's arguments; prints and exits on help, version or error.
Cli parse_cli(int argc, char** argv);

// Decimal text of a numeric default, formed once per process.
const std::string& format_default_value(std::uint64_t value);

}  // namespace zuv::cli
