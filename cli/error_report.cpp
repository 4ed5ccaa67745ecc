/*
 * Builds the standard-error text for a failed command: the message on an "Error:" line, then any
 * causes, each either indented alone or numbered in a list. Every line break inside a cause is
 * followed by the same indentation as the cause's first line, so wrapped text stays aligned.
 */
#include "cli/error_report.hpp"

#include <cstdio>

namespace zuv::cli {
namespace {

void append_indented(std::string& out, const std::string& text, const std::string& continuation) {
  for (char c : text) {
    out.push_back(c);
    // Indentation follows each newline, including a trailing one, before the caller's final line
    // feed.
    if (c == '\n') out += continuation;
  }
}

}  // namespace

std::string format_error_report(const Error& error) {
  std::string out = "Error: " + error.message + "\n";
  if (error.causes.empty()) return out;
  out += "\nCaused by:\n";
  if (error.causes.size() == 1) {
    out += "    ";
    append_indented(out, error.causes.front(), "    ");
    out += "\n";
    return out;
  }
  for (std::size_t i = 0; i < error.causes.size(); ++i) {
    char number[32];
    // The field is five wide plus ": ", so cause 0 prints as "    0: ", seven characters, matching
    // the seven-space continuation.
    std::snprintf(number, sizeof number, "%5zu: ", i);
    out += number;
    append_indented(out, error.causes[i], "       ");
    out += "\n";
  }
  return out;
}

}  // namespace zuv::cli
