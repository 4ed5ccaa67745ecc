#include "cli/command_line.hpp"

#include <CLI/CLI.hpp>
#include <charconv>
#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <type_traits>

#include "common/utf8.hpp"
#include "net/socket_address.hpp"

namespace zuv::cli {
namespace {

// ---- value checks (an empty result means the value is accepted) ----

std::optional<std::uint64_t> parse_unsigned(std::string s, std::uint64_t max) {
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

enum class Kind { Text, Path, Socket, U64, Word, U32 };

CLI::Validator validator_for(Kind kind) {
  auto check = [kind](std::string& v) -> std::string {
    switch (kind) {
      case Kind::Text:
        return is_valid_utf8(v) ? "" : "invalid value '" + v + "': invalid UTF-8";
      case Kind::Path:
        return v.empty() ? "invalid value '': a value is required" : "";
      case Kind::Socket:
        return net::parse_socket_address(v) ? "" : "invalid value '" + v + "': invalid socket address syntax";
      case Kind::U64:
      case Kind::Word:
        return parse_unsigned(v, UINT64_MAX) ? "" : "invalid value '" + v + "': invalid digit or number too large";
      case Kind::U32:
        return parse_unsigned(v, UINT32_MAX) ? "" : "invalid value '" + v + "': not an integer from 0 to 4294967295";
    }
    return "";
  };
  return CLI::Validator(check, "", "");
}

struct Declared {
  const char* id;          // field id, also the option's long name with '_' -> '-'
  const char* value_name;  // shown in help
  Kind kind;
  bool required;
  std::optional<std::uint64_t> numeric_default;
  const char* text_default;  // nullptr when none
  bool token_env;
  bool repeatable;
};

std::string long_name(const char* id) {
  std::string n = "--";
  for (const char* p = id; *p; ++p) n.push_back(*p == '_' ? '-' : *p);
  return n;
}

// Stores a checked value in its field. The option's validator has accepted
// the text, so the numbers parse.
void store(std::string& field, const std::string& v) { field = v; }
void store(std::optional<std::string>& field, const std::string& v) { field = v; }
void store(std::vector<std::string>& field, const std::string& v) { field.push_back(v); }
template <std::unsigned_integral Number>
void store(Number& field, const std::string& v) {
  field = static_cast<Number>(*parse_unsigned(v, std::numeric_limits<Number>::max()));
}

// The field's value when the option is not given: its declared default.
template <class Field>
void set_default(Field& field, const Declared& d) {
  if constexpr (std::is_integral_v<Field>) {
    if (d.numeric_default) field = static_cast<Field>(*d.numeric_default);
  } else if constexpr (std::is_same_v<Field, std::string>) {
    if (d.text_default) field = d.text_default;
  }
}

// Declares the option on `cmd` and binds it to `field`: the field takes its
// default now and each value given (or taken from the environment) once the
// command line is parsed.
template <class Field>
void declare(CLI::App& cmd, const Declared& d, Field& field) {
  set_default(field, d);
  CLI::Option* o = cmd.add_option(long_name(d.id), [&field](const CLI::results_t& values) {
    for (const auto& v : values) store(field, v);
    return true;
  });
  o->type_name(d.value_name);
  o->check(validator_for(d.kind));
  if (d.numeric_default) {
    o->default_str(format_default_value(*d.numeric_default));
  } else if (d.text_default) {
    o->default_str(d.text_default);
  }
  if (d.token_env) o->envname(kTokenEnv);
  if (d.required && !d.token_env) o->required();
  if (d.token_env) o->required();
  if (d.repeatable) {
    o->expected(1);
    o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  } else {
    o->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }
}

const Declared kToken{"token", "TOKEN", Kind::Text, true, std::nullopt, nullptr, true, false};
const Declared kNodeUrl{"node", "NODE", Kind::Text, false, std::nullopt, "http://127.0.0.1:18880", false, false};
const Declared kAccount{"account", "ACCOUNT", Kind::U32, false, 0, nullptr, false, false};
const Declared kFile{"file", "FILE", Kind::Path, true, std::nullopt, nullptr, false, false};
const Declared kAmount{"amount_atoms", "AMOUNT_ATOMS", Kind::U64, true, std::nullopt, nullptr, false, false};
const Declared kFee{"fee_atoms", "FEE_ATOMS", Kind::U64, false, 1000, nullptr, false, false};

void add_connection_args(CLI::App& sub, Connection& c) {
  declare(sub, kNodeUrl, c.node);
  declare(sub, kToken, c.token);
  declare(sub, kAccount, c.account);
}

template <PaymentKind Payment>
void add_payment(CLI::App& wallet, const char* name, PaymentCommand<Payment>& p) {
  CLI::App& sub = *wallet.add_subcommand(name);
  declare(sub, kFile, p.file);
  const bool to_required = Payment != PaymentKind::shield;
  declare(sub, {"to", "TO", Kind::Text, to_required, std::nullopt, nullptr, false, false}, p.to);
  declare(sub, kAmount, p.amount_atoms);
  declare(sub, kFee, p.fee_atoms);
  add_connection_args(sub, p.connection);
}

void add_wallet_commands(CLI::App& wallet, CommandRecords& into) {
  declare(*wallet.add_subcommand("create"), kFile, into.create.file);
  declare(*wallet.add_subcommand("restore"), kFile, into.restore.file);
  CLI::App& address = *wallet.add_subcommand("address");
  declare(address, kFile, into.address.file);
  declare(address, kAccount, into.address.account);
  declare(address, {"index", "INDEX", Kind::U32, false, 0, nullptr, false, false}, into.address.index);
  CLI::App& balance = *wallet.add_subcommand("balance");
  declare(balance, kFile, into.balance.file);
  add_connection_args(balance, into.balance.connection);
  CLI::App& history = *wallet.add_subcommand("history");
  declare(history, kFile, into.history.file);
  add_connection_args(history, into.history.connection);
  add_payment(wallet, "shield", into.shield);
  add_payment(wallet, "send", into.send);
  add_payment(wallet, "unshield", into.unshield);
  CLI::App& view_key = *wallet.add_subcommand("view-key");
  declare(view_key, kFile, into.view_key.file);
  declare(view_key, {"output", "OUTPUT", Kind::Path, true, std::nullopt, nullptr, false, false}, into.view_key.output);
  declare(view_key, kAccount, into.view_key.account);
  CLI::App& watch = *wallet.add_subcommand("watch");
  declare(watch, {"view_file", "VIEW_FILE", Kind::Path, true, std::nullopt, nullptr, false, false},
          into.watch.view_file);
  add_connection_args(watch, into.watch.connection);
}

// The parser's `help` command: `help [COMMAND...]` beside the real commands.
void add_help_command(CLI::App* parent) {
  CLI::App* help = parent->add_subcommand("help");
  help->allow_extras();
  help->set_help_flag();
}

// ---- the record of the command that was parsed ----

struct ReadError {
  std::string text;
};

CLI::App* chosen(CLI::App* cmd) {
  for (CLI::App* sub : cmd->get_subcommands())
    if (sub->get_name() != "help") return sub;
  throw ReadError{"a subcommand is required but one was not provided"};
}

Wallet chosen_wallet(CLI::App* wallet, const CommandRecords& records) {
  const std::string& name = chosen(wallet)->get_name();
  if (name == "create") return records.create;
  if (name == "restore") return records.restore;
  if (name == "address") return records.address;
  if (name == "balance") return records.balance;
  if (name == "history") return records.history;
  if (name == "shield") return records.shield;
  if (name == "send") return records.send;
  if (name == "unshield") return records.unshield;
  if (name == "view-key") return records.view_key;
  if (name == "watch") return records.watch;
  throw ReadError{"the subcommand '" + name + "' wasn't recognized"};
}

Cli chosen_command(CLI::App& app, const CommandRecords& records) {
  CLI::App* cmd = chosen(&app);
  const std::string& name = cmd->get_name();
  if (name == "node") return records.node;
  if (name == "genesis") return Genesis{};
  if (name == "mine") return records.mine;
  if (name == "wallet") return chosen_wallet(cmd, records);
  throw ReadError{"the subcommand '" + name + "' wasn't recognized"};
}

// The innermost command the parser had reached, and its path of names.
CLI::App* deepest(CLI::App* app, std::string& path) {
  for (CLI::App* sub : app->get_subcommands()) {
    if (sub->get_name() == "help") continue;
    path += " " + sub->get_name();
    return deepest(sub, path);
  }
  return app;
}

std::string usage_of(CLI::App* app, const std::string& path) {
  std::string u = "Usage: " + path;
  if (!app->get_options([](const CLI::Option*) { return true; }).empty()) u += " [OPTIONS]";
  if (!app->get_subcommands([](const CLI::App*) { return true; }).empty()) u += " <COMMAND>";
  return u;
}

// Help text of `app`, whose full name path (program first) is `path`.
std::string help_text(CLI::App* app, const std::string& path) {
  const auto space = path.rfind(' ');
  return app->help(space == std::string::npos ? std::string() : path.substr(0, space));
}

std::string program_file_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string error_text(CLI::App* at, const std::string& path, const std::string& message) {
  return "error: " + message + "\n\n" + usage_of(at, path) + "\n\nFor more information, try '--help'.\n";
}

std::string error_report(CLI::App& app, const std::string& message, const std::string& prog) {
  std::string path = prog;
  CLI::App* at = deepest(&app, path);
  return error_text(at, path, message);
}

// ---- the scan in argument order ----

CLI::App* subcommand_named(CLI::App* at, const std::string& name) {
  for (CLI::App* sub : at->get_subcommands([](const CLI::App*) { return true; }))
    if (sub->get_name() == name) return sub;
  return nullptr;
}

// The option of `at` that `arg` names ("--db", "--db=x", "-h"), if any.
CLI::Option* option_named(CLI::App* at, const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return nullptr;
  if (arg == "--") return nullptr;
  return at->get_option_no_throw(arg.substr(0, arg.find('=')));
}

struct Scan {
  std::vector<std::string> args;  // as the parser gets them
  std::optional<std::string> error;
  CLI::App* at;      // the command the scan had reached
  std::string path;  // its names, program first
};

// CLI11 on its own takes whatever follows an option as its value (so
// "--db --bind x" names a database "--bind"), reads "--token=" as a token
// still to come from the next argument, and checks required options before
// it reports an argument it does not know ("node --version" without a token
// would say the token is missing). This scan walks the arguments in order
// first: the first argument that is neither a command of the current
// command, nor one of its options, nor an option's value is the error; an
// option whose next argument is missing or is an option of the same command
// has no value; "--opt=" gives the empty value. What reaches the parser is
// then one "--opt" "value" pair per option, and only the value checks, the
// repeated options and the required options are left to it.
Scan scan_arguments(CLI::App& app, const std::vector<std::string>& args, const std::string& prog) {
  Scan s{{}, std::nullopt, &app, prog};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (CLI::Option* o = option_named(s.at, a)) {
      if (o->get_expected_min() == 0) {  // --help, --version
        s.args.push_back(a);
        continue;
      }
      const std::size_t eq = a.find('=');
      const std::string name = a.substr(0, eq);
      if (eq != std::string::npos) {
        s.args.push_back(name);
        s.args.push_back(a.substr(eq + 1));
        continue;
      }
      if (i + 1 == args.size() || option_named(s.at, args[i + 1]) != nullptr) {
        s.error = name + ": 1 required " + o->get_type_name() + " missing";
        return s;
      }
      s.args.push_back(a);
      s.args.push_back(args[++i]);
      continue;
    }
    CLI::App* sub = a.starts_with("-") ? nullptr : subcommand_named(s.at, a);
    if (sub == nullptr) {
      s.error = "The following argument was not expected: " + a;
      return s;
    }
    s.args.push_back(a);
    s.at = sub;
    s.path += " " + a;
    if (a == "help") {  // the rest are command names, which the help command reads itself
      s.args.insert(s.args.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
  }
  return s;
}

// Help of the command named by `help a b ...`, or an error for an unknown name.
std::variant<std::string, std::string> help_for(CLI::App& app, const std::vector<std::string>& names,
                                                const std::string& prog) {
  CLI::App* at = &app;
  std::string path = prog;
  for (const auto& n : names) {
    CLI::App* next = nullptr;
    for (CLI::App* sub : at->get_subcommands([](const CLI::App*) { return true; }))
      if (sub->get_name() == n) next = sub;
    if (next == nullptr || n == "help") return std::variant<std::string, std::string>(std::in_place_index<1>, n);
    at = next;
    path += " " + n;
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, help_text(at, path));
}

}  // namespace

const std::string& format_default_value(std::uint64_t value) {
  static std::mutex mu;
  static std::map<std::uint64_t, std::string> formed;
  std::lock_guard lock(mu);
  auto [it, inserted] = formed.try_emplace(value);
  if (inserted) it->second = std::to_string(value);
  return it->second;  // map nodes never move, so the reference stays valid
}

std::unique_ptr<CLI::App> build_cli_command(CommandRecords& into) {
  auto app = std::make_unique<CLI::App>(kProgramAbout, kProgramName);
  app->set_version_flag("-V,--version", std::string(kProgramName) + " " + kProgramVersion);
  app->require_subcommand(1);

  CLI::App& node = *app->add_subcommand("node");
  declare(node, {"db", "DB", Kind::Path, false, std::nullopt, "data/private-node.db", false, false}, into.node.db);
  declare(node, {"bind", "BIND", Kind::Socket, false, std::nullopt, "127.0.0.1:18880", false, false}, into.node.bind);
  declare(node, kToken, into.node.token);
  declare(node, {"peer", "PEER", Kind::Text, false, std::nullopt, nullptr, false, true}, into.node.peer);

  app->add_subcommand("genesis");

  CLI::App& mine = *app->add_subcommand("mine");
  declare(mine, {"address", "ADDRESS", Kind::Text, true, std::nullopt, nullptr, false, false}, into.mine.address);
  declare(mine, kNodeUrl, into.mine.node);
  declare(mine, kToken, into.mine.token);
  declare(mine, {"blocks", "BLOCKS", Kind::U64, false, 1, nullptr, false, false}, into.mine.blocks);
  declare(mine, {"interval", "INTERVAL", Kind::U64, false, 120, nullptr, false, false}, into.mine.interval);
  declare(mine, {"threads", "THREADS", Kind::Word, false, 1, nullptr, false, false}, into.mine.threads);
  declare(mine, {"cpu_percent", "CPU_PERCENT", Kind::U64, false, 20, nullptr, false, false}, into.mine.cpu_percent);

  CLI::App* wallet = app->add_subcommand("wallet");
  wallet->require_subcommand(1);
  add_wallet_commands(*wallet, into);
  add_help_command(wallet);
  add_help_command(app.get());
  return app;
}

std::variant<Cli, ParseExit> parse_arguments(const std::vector<std::string>& args) {
  const std::string prog = program_file_name(args.empty() ? std::string(kProgramName) : args.front());
  CommandRecords records;
  std::unique_ptr<CLI::App> app = build_cli_command(records);
  app->name(prog);

  if (args.size() <= 1) return ParseExit{2, "", help_text(app.get(), prog)};
  if (args.size() == 2 && args[1] == "wallet")
    return ParseExit{2, "", help_text(app->get_subcommand("wallet"), prog + " wallet")};

  Scan scan = scan_arguments(*app, std::vector<std::string>(args.begin() + 1, args.end()), prog);
  if (scan.error) return ParseExit{2, "", error_text(scan.at, scan.path, *scan.error)};
  // CLI11 takes arguments last-first.
  std::vector<std::string> reversed(scan.args.rbegin(), scan.args.rend());
  try {
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::string path = prog;
    CLI::App* at = deepest(app.get(), path);
    return ParseExit{0, help_text(at, path), ""};
  } catch (const CLI::CallForVersion& v) {
    return ParseExit{0, std::string(v.what()) + "\n", ""};
  } catch (const CLI::ParseError& e) {
    return ParseExit{2, "", error_report(*app, e.what(), prog)};
  }

  // `help [names...]` at the top level or under `wallet`.
  for (CLI::App* level : {app.get(), app->get_subcommand("wallet")}) {
    CLI::App* help = level->get_subcommand("help");
    if (help->parsed()) {
      std::vector<std::string> names;
      if (level != app.get()) names.push_back("wallet");
      for (const auto& r : help->remaining()) names.push_back(r);
      auto shown = help_for(*app, names, prog);
      if (shown.index() == 0) return ParseExit{0, std::get<0>(shown), ""};
      return ParseExit{2, "", error_report(*app, "unrecognized subcommand '" + std::get<1>(shown) + "'", prog)};
    }
  }

  try {
    return chosen_command(*app, records);
  } catch (const ReadError& e) {
    CommandRecords unused;
    std::unique_ptr<CLI::App> fresh = build_cli_command(unused);
    fresh->name(prog);
    return ParseExit{2, "", "error: " + e.text + "\n\n" + usage_of(fresh.get(), prog) +
                                "\n\nFor more information, try '--help'.\n"};
  }
}

Cli parse_cli(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto result = parse_arguments(args);
  if (auto* cli = std::get_if<Cli>(&result)) return std::move(*cli);
  const ParseExit& exit_with = std::get<ParseExit>(result);
  std::fwrite(exit_with.out.data(), 1, exit_with.out.size(), stdout);
  std::fwrite(exit_with.err.data(), 1, exit_with.err.size(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(exit_with.status);
}

}  // namespace zuv::cli
