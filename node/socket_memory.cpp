#include "node/socket_memory.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>

namespace zuv::node {

std::optional<std::size_t> tcp_memory_pressure_bytes() {
  // Three counts of pages: below the first nothing is done, past the second
  // the kernel shrinks buffers, past the third it refuses memory.
  std::ifstream in("/proc/sys/net/ipv4/tcp_mem");
  unsigned long long low = 0, pressure = 0, high = 0;
  if (!(in >> low >> pressure >> high) || pressure == 0) return std::nullopt;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return std::nullopt;
  return static_cast<std::size_t>(pressure) * static_cast<std::size_t>(page);
}

std::optional<std::size_t> unacknowledged_bytes(int fd) {
  int queued = 0;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

}  // namespace zuv::node
