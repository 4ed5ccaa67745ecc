#pragma once
// How a failed command is reported on standard error.
#include <string>

#include "common/error.hpp"

namespace zuv::cli {

// "Error: <message>", then, when there are causes, an empty line, "Caused by:"
// and one line per cause (indented by four spaces when alone, numbered in a
// five-wide field otherwise); continuation lines of a cause are indented too.
std::string format_error_report(const Error& error);

}  // namespace zuv::cli
