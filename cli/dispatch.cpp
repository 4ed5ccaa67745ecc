/*
 * Runs a parsed command line: cli_main ignores SIGPIPE, calls parse_cli, which itself prints and
 * exits on help, version or a bad command line, then visits the Cli variant with Runner so each
 * alternative goes to its own handler. Success returns status 0; a handler's error is formatted by
 * format_error_report, written to standard error, and gives status 1.
 */
#include "cli/dispatch.hpp"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/error_report.hpp"
#include "cli/mine_command.hpp"
#include "cli/wallet_commands.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/genesis.hpp"
#include "node/run_node.hpp"
#include "node/startup.hpp"

namespace zuv::cli {

Result<void> write_stdout(std::string_view text) {
  // A short write and a failed flush are both errors, reported with the text of errno as the
  // failing call left it.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    return fail(Error(std::string("failed printing to stdout: ") + std::strerror(errno)));
  return {};
}

Result<void> print_result(const JsonValue& value) {
  // Compact text plus one line feed, so each printed result is exactly one line.
  std::string line = value.dump();
  line.push_back('\n');
  return write_stdout(line);
}

JsonValue genesis_report() {
  const Block genesis = genesis_block();
  JsonValue report = JsonValue::object();
  // Converting a record never fails.
  report.set("block", *block_to_json_value(genesis));
  report.set("hash", block_id(genesis));
  return report;
}

namespace {

Result<void> run_node_command(const Node& command) {
  node::NodeOptions options;
  options.db = command.db;
  // The command-line parser has already checked the form.
  auto bind = node::parse_socket_address(command.bind);
  // The node is started only with a parsed address.
  if (!bind) return fail("invalid socket address syntax");
  options.bind = *bind;
  options.token = SecretBytes(std::string_view(command.token));
  options.peers = command.peer;
  return node::run_node(options);
}

struct Runner {
  Result<void> operator()(const Node& command) const { return run_node_command(command); }
  Result<void> operator()(const Genesis&) const { return print_result(genesis_report()); }
  Result<void> operator()(const Mine& mine) const { return run_mine(mine); }
  Result<void> operator()(const Wallet& wallet) const { return run_wallet(wallet); }
};

}  // namespace

// Runner has one overload per Cli alternative; a Wallet, itself a variant, is handed whole to
// run_wallet.
Result<void> run_command(const Cli& cli) { return std::visit(Runner{}, cli); }

int cli_main(int argc, char** argv) {
  // A closed pipe on standard output is a write error, not a silent death.
  signal(SIGPIPE, SIG_IGN);
  const Cli cli = parse_cli(argc, argv);
  const Result<void> outcome = run_command(cli);
  // Only the failure path writes anything here; handlers print their own results.
  if (outcome) return 0;
  const std::string report = format_error_report(outcome.error());
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace zuv::cli
