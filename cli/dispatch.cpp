#include "cli/dispatch.hpp"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/error_report.hpp"
#include "cli/mine_command.hpp"
#include "cli/wallet_commands.hpp"
#include "core/block_id.hpp"
#include "core/genesis.hpp"

namespace zuv::cli {

Result<void> write_stdout(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    return fail(Error(std::string("failed printing to stdout: ") + std::strerror(errno)));
  return {};
}

Result<void> print_result(const JsonValue& value) {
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

struct Runner {
  Result<void> operator()(const Node&) const { return fail("the node is not part of this build yet"); }
  Result<void> operator()(const Genesis&) const { return print_result(genesis_report()); }
  Result<void> operator()(const Mine& mine) const { return run_mine(mine); }
  Result<void> operator()(const Wallet& wallet) const { return run_wallet(wallet); }
};

}  // namespace

Result<void> run_command(const Cli& cli) { return std::visit(Runner{}, cli); }

int cli_main(int argc, char** argv) {
  // A closed pipe on standard output is a write error, not a silent death.
  signal(SIGPIPE, SIG_IGN);
  const Cli cli = parse_cli(argc, argv);
  const Result<void> outcome = run_command(cli);
  if (outcome) return 0;
  const std::string report = format_error_report(outcome.error());
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace zuv::cli
