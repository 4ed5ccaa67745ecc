#pragma once
// Runs the one command of a parsed command line and reports its outcome.
#include <string_view>

#include "cli/command_line.hpp"
#include "common/error.hpp"
#include "core/json/json_value.hpp"

namespace zuv::cli {

// Writes `text` to standard output and flushes; a failed write is an error.
Result<void> write_stdout(std::string_view text);

// One JSON value as compact text (keys sorted at every depth) and a line feed.
Result<void> print_result(const JsonValue& value);

// The object printed by `genesis`: {"block": <genesis block>, "hash": <its id>}.
JsonValue genesis_report();

// Runs the command; its error, if any, is what the process reports.
Result<void> run_command(const Cli& cli);

// The whole program: parse, run, report; returns the exit status.
int cli_main(int argc, char** argv);

}  // namespace zuv::cli
