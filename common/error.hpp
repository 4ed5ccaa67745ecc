#pragma once
// The one failure type of the project: a short message plus the chain of
// causes beneath it, innermost last. Callers add context on the way up.
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace zuv {

struct Error {
  std::string message;
  std::vector<std::string> causes;  // from the nearest cause to the root cause

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}

  // Wraps this error under a new outer message; the old message becomes the first cause.
  [[nodiscard]] Error context(std::string outer) const {
    Error e(std::move(outer));
    e.causes.reserve(causes.size() + 1);
    e.causes.push_back(message);
    e.causes.insert(e.causes.end(), causes.begin(), causes.end());
    return e;
  }

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// `return fail("no parent");`
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace zuv
