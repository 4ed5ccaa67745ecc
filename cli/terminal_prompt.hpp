#pragma once
// Hidden prompts on the terminal device itself, so that redirected standard
// streams neither see the prompt nor supply the secret. The one place that
// differs by operating system.
#include <string_view>

#include "common/error.hpp"
#include "common/secret.hpp"

namespace zuv::cli {

// Writes `prompt` to the terminal, reads one line without echo and returns it
// without its line end. Echo is restored on every path, also on Ctrl-C.
Result<SecretBytes> prompt_hidden(std::string_view prompt);

}  // namespace zuv::cli
