#pragma once
// What the kernel keeps for the node's sockets, behind plain functions so a
// port replaces this file only: the machine's threshold of TCP memory, and
// how much a connection has written that its client has not yet taken.
#include <cstddef>
#include <optional>

namespace zuv::node {

// Bytes of socket memory the machine's TCP may use before the kernel starts
// squeezing every connection's buffers; empty when the system does not say.
std::optional<std::size_t> tcp_memory_pressure_bytes();

// Bytes written to the connected socket `fd` that the peer has not yet
// acknowledged; empty when the system cannot tell.
std::optional<std::size_t> unacknowledged_bytes(int fd);

}  // namespace zuv::node
