/*
 * Tests for parse_arguments and format_error_report. The parse helper sets or clears ZUV_RPC_TOKEN
 * for each call and prepends a program path as the first argument. status_of turns a parsed
 * command into −1 and a ParseExit into its status, so one expected number covers both outcomes.
 * The tables check exit statuses, which stream receives help, defaults, field mapping and the
 * order in which faults are reported. The error-report test checks the layout of nested causes.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/command_line.hpp"
#include "cli/error_report.hpp"

namespace zuv::cli {
namespace {

// Runs the parser with ZUV_RPC_TOKEN set to `env` (or unset).
std::variant<Cli, ParseExit> parse(std::vector<std::string> args, const char* env = nullptr) {
  if (env) {
    // The third argument 1 overwrites any token left in the environment.
    setenv(kTokenEnv, env, 1);
  } else {
    // Clearing the variable keeps a token exported in the shell that runs the tests out of the
    // cases that expect none.
    unsetenv(kTokenEnv);
  }
  args.insert(args.begin(), "/usr/local/bin/zuv-private");
  auto r = parse_arguments(args);
  // Clearing it again keeps the token from reaching later tests that call the parser without this
  // helper.
  unsetenv(kTokenEnv);
  return r;
}

// Index 0 is the Cli alternative, a command that parsed.
int status_of(const std::variant<Cli, ParseExit>& r) { return r.index() == 0 ? -1 : std::get<1>(r).status; }

TEST(CommandLine, StatusesOfMalformedHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    int status;  // -1: parses to a command
  };
  // The boundary pairs check range limits: account 4294967295 (UINT32_MAX) parses but 4294967296
  // and −1 fail, and amount 18446744073709551615 (UINT64_MAX) parses but one more fails. --threads
  // 0 and --cpu-percent 101 both parse, so the parser does not range-check them. node, mine, send,
  // shield and balance need a token, while address, create and view-key do not. Options placed
  // before the command, a host name in --bind, or a --bind without a port give status 2.
  const Case cases[] = {
      {{"genesis"}, nullptr, -1},
      {{"genesis", "extra"}, nullptr, 2},
      {{"--version"}, nullptr, 0},
      {{"node", "--version"}, "t", 2},
      {{"node", "--help"}, nullptr, 0},
      {{"help", "wallet"}, nullptr, 0},
      {{"help"}, nullptr, 0},
      {{"wallet", "help", "send"}, nullptr, 0},
      {{"nonsense"}, nullptr, 2},
      {{"--db", "x", "node"}, "t", 2},
      {{"node"}, nullptr, 2},
      {{"node"}, "t", -1},
      {{"node", "--db", ""}, "t", 2},
      {{"node", "--bind", "[::1]:18880"}, "t", -1},
      {{"node", "--bind", "localhost:18880"}, "t", 2},
      {{"node", "--bind", "127.0.0.1"}, "t", 2},
      {{"node", "--bind", "10.0.0.1:1"}, "t", -1},
      {{"mine", "--address", "a", "--threads", "0", "--cpu-percent", "101"}, "t", -1},
      {{"mine", "--address", "a", "--blocks", "-1"}, "t", 2},
      {{"wallet", "address", "--file", "w", "--account", "4294967295"}, nullptr, -1},
      {{"wallet", "address", "--file", "w", "--account", "4294967296"}, nullptr, 2},
      {{"wallet", "address", "--file", "w", "--account", "-1"}, nullptr, 2},
      {{"wallet", "address", "--file", "w", "--file", "v"}, nullptr, 2},
      {{"wallet", "send", "--file", "w", "--amount-atoms", "18446744073709551615", "--to", "x"}, "t", -1},
      {{"wallet", "send", "--file", "w", "--amount-atoms", "18446744073709551616", "--to", "x"}, "t", 2},
      {{"wallet", "send", "--file", "w", "--amount-atoms", "1"}, "t", 2},
      {{"wallet", "shield", "--file", "w", "--amount-atoms", "1"}, "t", -1},
      {{"wallet", "balance", "--file", "w"}, nullptr, 2},
      {{"wallet", "create", "--file", "w"}, nullptr, -1},
      {{"wallet", "view-key", "--file", "w", "--output", "o"}, nullptr, -1},
      {{"wallet", "bogus"}, nullptr, 2},
      {{"node", "--peer"}, "t", 2},
  };
  for (const auto& c : cases) {
    std::string joined;
    // The joined arguments name the failing case in the assertion message.
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(status_of(parse(c.args, c.env)), c.status) << joined;
  }
}

TEST(CommandLine, NoArgumentsAndBareWalletShowHelpOnStandardError) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"wallet"}}) {
    auto r = parse(args);
    ASSERT_EQ(r.index(), 1u);
    const auto& exit = std::get<ParseExit>(r);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.out.empty());
    // The top-level help names the wallet command, and the wallet help names its view-key
    // subcommand.
    EXPECT_NE(exit.err.find(args.empty() ? "wallet" : "view-key"), std::string::npos) << exit.err;
  }
  auto top = std::get<ParseExit>(parse({}));
  EXPECT_NE(top.err.find("ZUV experimental shielded devnet v2; no mainnet"), std::string::npos);
}

TEST(CommandLine, VersionLineAndHelpNeverShowsTheToken) {
  auto v = std::get<ParseExit>(parse({"--version"}));
  EXPECT_EQ(v.out, "zuv-chain 0.1.0\n");
  for (const char* cmd : {"node", "mine"}) {
    // The help names the variable ZUV_RPC_TOKEN but must never echo its value, even when the
    // variable is set.
    auto h = std::get<ParseExit>(parse({cmd, "--help"}, "supersecrettokenvalue"));
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("ZUV_RPC_TOKEN"), std::string::npos) << h.out;
    EXPECT_EQ(h.out.find("supersecrettokenvalue"), std::string::npos) << h.out;
  }
}

TEST(CommandLine, DefaultsRepeatedPeersAndTokenPrecedence) {
  // A repeated --peer keeps every value, in order and with duplicates.
  auto n = std::get<Node>(std::get<Cli>(parse({"node", "--peer", "a", "--peer", "b", "--peer", "a"}, "envtoken")));
  EXPECT_EQ(n.db, "data/private-node.db");
  EXPECT_EQ(n.bind, "127.0.0.1:18880");
  EXPECT_EQ(n.token, "envtoken");
  EXPECT_EQ(n.peer, (std::vector<std::string>{"a", "b", "a"}));

  // --token on the command line wins over the environment.
  auto m = std::get<Mine>(std::get<Cli>(parse({"mine", "--address", "addr", "--token", "cli"}, "envtoken")));
  EXPECT_EQ(m.token, "cli");
  EXPECT_EQ(m.node, "http://127.0.0.1:18880");
  EXPECT_EQ(m.blocks, 1u);
  EXPECT_EQ(m.interval, 120u);
  EXPECT_EQ(m.threads, 1u);
  EXPECT_EQ(m.cpu_percent, 20u);

  // A leading '+' is accepted: "+7" reads as 7.
  auto w = std::get<Wallet>(std::get<Cli>(parse({"wallet", "shield", "--file", "f", "--amount-atoms", "+7"}, "t")));
  const auto& s = std::get<Shield>(w);
  EXPECT_FALSE(s.to.has_value());
  EXPECT_EQ(s.amount_atoms, 7u);
  EXPECT_EQ(s.fee_atoms, 1000u);
  EXPECT_EQ(s.connection.account, 0u);
  EXPECT_EQ(s.connection.token, "t");

  auto a = std::get<Address>(std::get<Wallet>(std::get<Cli>(parse({"wallet", "address", "--file", "f"}))));
  EXPECT_EQ(a.account, 0u);
  EXPECT_EQ(a.index, 0u);
  auto none = std::get<Node>(std::get<Cli>(parse({"node"}, "t")));
  EXPECT_TRUE(none.peer.empty());
}

// Each option lands in its own field, numbers read as plain decimal (a
// leading zero is no octal prefix) and the last command's record is the one
// handed back.
TEST(CommandLine, EachOptionLandsInItsFieldAsDecimal) {
  // "010" reads as 10 and "0099" as 99, which shows no octal reading. "+0" reads as 0.
  auto m = std::get<Mine>(std::get<Cli>(parse({"mine", "--address", "a", "--blocks", "010", "--interval", "+0",
                                               "--threads", "16", "--cpu-percent", "0099", "--node", "http://n"},
                                              "t")));
  EXPECT_EQ(m.address, "a");
  EXPECT_EQ(m.blocks, 10u);
  EXPECT_EQ(m.interval, 0u);
  EXPECT_EQ(m.threads, 16u);
  EXPECT_EQ(m.cpu_percent, 99u);
  EXPECT_EQ(m.node, "http://n");

  auto send = std::get<Send>(std::get<Wallet>(std::get<Cli>(
      parse({"wallet", "send", "--file", "f", "--to", "x", "--amount-atoms", "18446744073709551615", "--fee-atoms",
             "0", "--account", "4294967295", "--node", "http://m", "--token", "cli"},
            "env"))));
  EXPECT_EQ(send.file, "f");
  EXPECT_EQ(send.to, "x");
  EXPECT_EQ(send.amount_atoms, UINT64_MAX);
  EXPECT_EQ(send.fee_atoms, 0u);
  EXPECT_EQ(send.connection.account, UINT32_MAX);
  EXPECT_EQ(send.connection.node, "http://m");
  EXPECT_EQ(send.connection.token, "cli");

  auto shield = std::get<Shield>(std::get<Wallet>(
      std::get<Cli>(parse({"wallet", "shield", "--file", "f", "--to", "y", "--amount-atoms", "3"}, "t"))));
  ASSERT_TRUE(shield.to.has_value());
  EXPECT_EQ(*shield.to, "y");

  auto view_key = std::get<ViewKey>(std::get<Wallet>(
      std::get<Cli>(parse({"wallet", "view-key", "--file", "f", "--output", "o", "--account", "2"}))));
  EXPECT_EQ(view_key.output, "o");
  EXPECT_EQ(view_key.account, 2u);
  auto watch = std::get<Watch>(std::get<Wallet>(std::get<Cli>(parse({"wallet", "watch", "--view-file", "v"}, "t"))));
  EXPECT_EQ(watch.view_file, "v");
  EXPECT_EQ(watch.connection.node, "http://127.0.0.1:18880");
  auto address = std::get<Address>(std::get<Wallet>(
      std::get<Cli>(parse({"wallet", "address", "--file", "f", "--account", "7", "--index", "9"}))));
  EXPECT_EQ(address.account, 7u);
  EXPECT_EQ(address.index, 9u);
}

// An option's value is never the next option of its command, "--opt=" is
// the empty value, and faults are told in argument order: an argument the
// command does not know is named before a required option is missed.
TEST(CommandLine, ValuesAreNeverSwallowedAndFaultsComeInArgumentOrder) {
  struct Case {
    const char* why;
    std::vector<std::string> args;
    const char* env;
    const char* error;  // the first line of standard error; null: parses
  } cases[] = {
      {"value taken by the next option", {"node", "--db", "--bind", "127.0.0.1:18999"}, "t",
       "error: --db: 1 required DB missing"},
      {"the same without a token anywhere", {"node", "--db", "--bind", "127.0.0.1:18999"}, nullptr,
       "error: --db: 1 required DB missing"},
      {"value taken by a joined option", {"node", "--peer", "--db=x"}, "t", "error: --peer: 1 required PEER missing"},
      {"value taken by help", {"node", "--db", "--help"}, "t", "error: --db: 1 required DB missing"},
      {"value missing at the end", {"wallet", "send", "--to", "x", "--amount-atoms", "1", "--file"}, "t",
       "error: --file: 1 required FILE missing"},
      {"missing value names its own option", {"wallet", "send", "--file", "--to", "x", "--amount-atoms", "1"}, "t",
       "error: --file: 1 required FILE missing"},
      {"version is no option of node", {"node", "--version"}, nullptr,
       "error: The following argument was not expected: --version"},
      {"no abbreviations", {"mine", "--addr", "x"}, nullptr, "error: The following argument was not expected: --addr"},
      {"unknown option before a missing one", {"mine", "--frobnicate", "1"}, "t",
       "error: The following argument was not expected: --frobnicate"},
      {"a positional argument", {"node", "extra"}, nullptr, "error: The following argument was not expected: extra"},
      {"a lone double dash", {"genesis", "--"}, nullptr, "error: The following argument was not expected: --"},
      {"an empty path", {"node", "--db="}, "t", "error: --db: invalid value '': a value is required"},
      {"the empty token", {"node", "--token=", "--bind", "127.0.0.1:18998"}, "envtoken", nullptr},
      {"a value that looks like an option of nothing", {"wallet", "send", "--file", "f", "--to", "--x",
       "--amount-atoms", "1"}, "t", nullptr},
      {"a joined value may be anything", {"node", "--db=--bind"}, "t", nullptr},
      {"help still wins over a missing token", {"node", "--help"}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args, c.env);
    if (c.error == nullptr) {
      // A case without an error passes either by parsing to a command or by a status-0 exit, which
      // is the help case.
      const bool ok = r.index() == 0 || std::get<ParseExit>(r).status == 0;
      EXPECT_TRUE(ok) << c.why << ": " << (r.index() == 1 ? std::get<ParseExit>(r).err : "");
      continue;
    }
    ASSERT_EQ(r.index(), 1u) << c.why;
    const auto& exit = std::get<ParseExit>(r);
    EXPECT_EQ(exit.status, 2) << c.why;
    // Only the first line of standard error is compared; the usage text follows it.
    EXPECT_EQ(exit.err.substr(0, exit.err.find('\n')), c.error) << c.why;
  }

  // An empty --token= still overrides the environment's token.
  auto empty_token = std::get<Node>(std::get<Cli>(parse({"node", "--token=", "--bind", "127.0.0.1:18998"}, "env")));
  EXPECT_EQ(empty_token.token, "") << "the command line wins over the environment, also when empty";
  EXPECT_EQ(empty_token.bind, "127.0.0.1:18998");
  EXPECT_EQ(empty_token.db, "data/private-node.db");
  auto joined = std::get<Node>(std::get<Cli>(parse({"node", "--db=--bind"}, "t")));
  EXPECT_EQ(joined.db, "--bind");
  auto send = std::get<Send>(std::get<Wallet>(
      std::get<Cli>(parse({"wallet", "send", "--file", "f", "--to", "--x", "--amount-atoms", "1"}, "t"))));
  EXPECT_EQ(send.to, "--x");
  // The usage line is the one of the command the fault was found in.
  auto at_send = std::get<ParseExit>(parse({"wallet", "send", "--file"}, "t"));
  // The usage line must name the nested wallet send command, the one in which the missing value
  // was found.
  EXPECT_NE(at_send.err.find("Usage: zuv-private wallet send [OPTIONS]"), std::string::npos) << at_send.err;
}

TEST(ErrorReport, CauseLayouts) {
  EXPECT_EQ(format_error_report(Error("plain")), "Error: plain\n");
  // A single cause is indented under "Caused by:" without an index.
  EXPECT_EQ(format_error_report(Error("inner").context("outer")), "Error: outer\n\nCaused by:\n    inner\n");
  Error three("c");
  three = three.context("b").context("a").context("top");
  // Each context call wraps the one before it, so "top" is printed first and the causes are
  // numbered from 0, outermost first: a, b, c.
  EXPECT_EQ(format_error_report(three), "Error: top\n\nCaused by:\n    0: a\n    1: b\n    2: c\n");
  Error multi("line one\nline two");
  EXPECT_EQ(format_error_report(multi.context("top")), "Error: top\n\nCaused by:\n    line one\n    line two\n");
  // A multi-line cause continues under its text: "    1: " is seven characters wide, so "y" is
  // indented seven spaces.
  EXPECT_EQ(format_error_report(Error("x\ny").context("a").context("top")),
            "Error: top\n\nCaused by:\n    0: a\n    1: x\n       y\n");
}

}  // namespace
}  // namespace zuv::cli
