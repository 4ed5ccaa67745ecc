#pragma once
// Whom the peer loop may give its token: only a listener of the node's own
// user or of root. The owner of a socket on this machine is public, so a
// peer's port that another user took while the peer was down is told apart
// on the very connection that would carry the token, before a byte of the
// request goes out. What the system is asked lives in this file alone (the
// node's second Linux-only file), behind plain functions a port replaces.
#include <cstdint>

#include "common/error.hpp"
#include "net/http_client.hpp"

namespace zuv::node {

// The user id of the socket at the far end of the connection `ends` (local:
// this process's end) while that end is open: for a connection to a
// listening socket of this machine, that listener's owner, also before it
// accepted the connection. An error tells why the owner cannot be known: no
// socket of this machine holds that end, the end is closing already, or the
// system's list of sockets cannot be read.
Result<std::uint32_t> far_end_owner(const net::ConnectionEnds& ends);

// The user id the process acts as.
std::uint32_t own_user();

// The rule itself, for the peer loop's connection check: success when the
// far end's owner is `user` or root; otherwise an error that names the
// owner, or says why it cannot be known.
Result<void> check_peer_listener(const net::ConnectionEnds& ends, std::uint32_t user);

}  // namespace zuv::node
