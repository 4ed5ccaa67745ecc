#pragma once
#include "cli/command_line.hpp"
#include "common/error.hpp"

namespace zuv::cli {

// `zuv-private mine`: checks, then rounds until `blocks` were accepted (never
// when it is 0). Prints one statistics line per round.
Result<void> run_mine(const Mine& mine);

}  // namespace zuv::cli
