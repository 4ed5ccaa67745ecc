/*
 * Runs the built program as a child process and checks its command-line contract. genesis must
 * print one unchanging, newline-terminated JSON line. Each argument list must give the expected
 * status and use the expected stream. An option name must never be taken as the value of the
 * option before it. A failed write to standard output must give status 1 and a message.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/process.hpp"

namespace zuv::e2e {
namespace {

const std::string kProgram = program_path("zuv-private");

TEST(Program, GenesisPrintsOneStableSortedLine) {
  const auto first = run_process({kProgram, "genesis"});
  const auto second = run_process({kProgram, "genesis"});
  ASSERT_EQ(first.status, 0) << first.err;
  // Two separate runs must print the same bytes, so the genesis output cannot depend on time or
  // randomness.
  EXPECT_EQ(first.out, second.out);
  EXPECT_TRUE(first.err.empty());
  ASSERT_FALSE(first.out.empty());
  EXPECT_EQ(first.out.back(), '\n');
  // The first newline is also the last character, so the output is exactly one line.
  EXPECT_EQ(first.out.find('\n'), first.out.size() - 1);
  // rfind starting at position 0 can only match at the very start, so this checks the line's
  // prefix.
  EXPECT_EQ(first.out.rfind("{\"block\":{", 0), 0u) << first.out;
  EXPECT_NE(first.out.find(",\"hash\":\"abde90ca6e4ae1e09f2464a4101f30fcf5610ed711cb658e40af696117747ce6\"}\n"),
            std::string::npos)
      << first.out;
}

TEST(Program, ExitStatusesAndStreams) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool out_empty;
    bool err_empty;
  };
  // Status 2 always comes with empty stdout and text on stderr, and status 0 with the reverse. An
  // extra positional after genesis or an unknown option counts as a usage error, the same as no
  // arguments.
  const Case cases[] = {
      {{}, 2, true, false},
      {{"wallet"}, 2, true, false},
      {{"--version"}, 0, false, true},
      {{"help", "wallet"}, 0, false, true},
      {{"genesis", "x"}, 2, true, false},
      {{"mine", "--address", "a", "--frobnicate", "1"}, 2, true, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{kProgram};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The token variable is removed, so a value inherited from the test's own environment cannot
    // change the outcome.
    const auto r = run_process(args, Env{{}, {"ZUV_RPC_TOKEN"}});
    // args[0] is always the program, so the trace names the subcommand, or (none) for the empty
    // case.
    SCOPED_TRACE(args.size() > 1 ? args[1] : "(none)");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out.empty(), c.out_empty) << r.out;
    EXPECT_EQ(r.err.empty(), c.err_empty) << r.err;
  }
  const auto version = run_process({kProgram, "-V"});
  EXPECT_EQ(version.out, "zuv-chain 0.1.0\n");
}

// The real program in an empty folder: each command line's status and first
// line of standard error, and no file made from an option taken as a value.
TEST(Program, OptionValuesAreNeverSwallowed) {
  TempDir dir;
  const std::string port = std::to_string(free_port());
  struct Case {
    std::vector<std::string> args;
    bool token_in_env;
    int status;
    const char* first_line;
  } cases[] = {
      {{"node", "--db", "--bind", "127.0.0.1:" + port}, true, 2, "error: --db: 1 required DB missing"},
      {{"node", "--token=", "--bind", "127.0.0.1:" + port}, true, 1, "Error: loopback and strong RPC token required"},
      {{"node", "--version"}, false, 2, "error: The following argument was not expected: --version"},
      {{"mine", "--addr", "x"}, false, 2, "error: The following argument was not expected: --addr"},
  };
  for (const auto& c : cases) {
    // Started from the empty folder, so a database named after an option would show there.
    std::vector<std::string> args{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.path(), kProgram};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Env env;
    if (c.token_in_env) {
      env.set["ZUV_RPC_TOKEN"] = random_token();
    } else {
      env.unset.push_back("ZUV_RPC_TOKEN");
    }
    const auto r = run_process(args, env, "", std::chrono::seconds(30));
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Only the text up to the first newline is compared; a one-line message has no newline, so
    // find gives npos and substr keeps the whole string.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // Checked once after the loop, so a file or folder left by any case fails the test.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a file or folder was made";
}

TEST(Program, FailedWriteToStandardOutputIsAnError) {
  // /dev/full accepts the open but fails every write.
  const auto r = run_process({"/bin/sh", "-c", "exec \"$0\" genesis > /dev/full", kProgram});
  // Status 1 with "Error: " matches the runtime failures in the table above, apart from the status
  // 2 "error:" usage errors.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace zuv::e2e
