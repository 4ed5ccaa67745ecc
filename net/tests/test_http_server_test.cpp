// The stand-in server many client suites start: when it cannot start, its
// error must say which call failed, where, and why.
#include "net/tests/test_http_server.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <string>

namespace zuv::net {
namespace {

using testing::http_reply;
using testing::RecordedRequest;
using testing::TestHttpServer;

std::string start_error(std::uint16_t port) {
  try {
    TestHttpServer server([](const RecordedRequest&) { return http_reply(200, "{}"); }, port);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "started";
}

TEST(TestHttpServer, StartFailuresCarryTheCallTheAddressAndTheReason) {
  // A port another server holds.
  TestHttpServer holder([](const RecordedRequest&) { return http_reply(200, "{}"); });
  const std::string taken = "127.0.0.1:" + std::to_string(holder.port());
  EXPECT_EQ(start_error(holder.port()),
            "test HTTP server: bind " + taken + ": " + std::strerror(EADDRINUSE));

  // No descriptor left: every number below the limit is in use.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const std::string no_descriptor = start_error(0);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(no_descriptor, std::string("test HTTP server: socket 127.0.0.1:0: ") + std::strerror(EMFILE));

  EXPECT_EQ(start_error(0), "started") << "with the descriptors back";
}

}  // namespace
}  // namespace zuv::net
