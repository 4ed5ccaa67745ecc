#include "node/signals.hpp"

#include <csignal>

namespace zuv::node {

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace zuv::node
