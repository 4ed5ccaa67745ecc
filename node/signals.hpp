#pragma once
// Process-wide signal settings of the node (one small file per platform).

namespace zuv::node {

// A client that hangs up while its reply is being written must end only its
// own connection, never the process.
void ignore_broken_pipe();

}  // namespace zuv::node
