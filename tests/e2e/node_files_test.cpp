// The files and folders the real node makes, under the umasks users have.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/e2e/node_cluster.hpp"

namespace zuv::e2e {
namespace {

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(NodeFiles, OwnerOnlyUnderAnyUmask) {
  for (const char* mask : {"000", "022"}) {
    SCOPED_TRACE(std::string("umask ") + mask);
    TempDir dir;
    const std::string db = dir.file("data/chain/node.db");
    Background node({"/bin/sh", "-c", std::string("umask ") + mask + " && exec \"$@\"", "sh", zuv_program(), "node",
                     "--db", db, "--bind", "127.0.0.1:" + std::to_string(free_port())},
                    Env{{{"ZUV_RPC_TOKEN", random_token()}}, {}});
    ASSERT_TRUE(node.wait_for_output("Experimental shielded devnet at", std::chrono::seconds(30)))
        << node.error_output();
    for (const char* folder : {"data", "data/chain"}) EXPECT_EQ(mode_of(dir.file(folder)), 0700u) << folder;
    for (const char* file : {"data/chain/node.db", "data/chain/node.db-wal", "data/chain/node.db-shm",
                             "data/chain/node.lock"}) {
      EXPECT_EQ(mode_of(dir.file(file)), 0600u) << file;
    }
    node.stop();
  }
}

}  // namespace
}  // namespace zuv::e2e
