// The files and folders the real node makes, under the umasks users have.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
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

// Another user who can write in the data folder could plant links there:
// the node refuses such a folder before it opens anything in it, and in its
// own folder refuses a database that is a link, leaving the file the link
// names as it was.
TEST(NodeFiles, RefusesAFolderOthersCanWriteAndALinkedDatabase) {
  TempDir dir;
  const auto run_node = [&](const std::string& db) {
    return run_process({zuv_program(), "node", "--db", db, "--bind", "127.0.0.1:" + std::to_string(free_port())},
                       Env{{{"ZUV_RPC_TOKEN", random_token()}}, {}}, "", std::chrono::seconds(30));
  };

  const std::string open_folder = dir.file("open");
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open_folder.c_str(), 0777), 0);
  const auto refused = run_node(open_folder + "/node.db");
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("data folder writable by other users"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(open_folder + " has mode 0777"), std::string::npos) << refused.err;
  EXPECT_TRUE(std::filesystem::is_empty(open_folder));

  const std::string victim = dir.file("victim");
  { std::ofstream(victim) << "not a database\n"; }
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  const std::string data = dir.file("data");
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  std::filesystem::create_symlink(victim, data + "/node.db");
  const auto linked = run_node(data + "/node.db");
  EXPECT_NE(linked.status, 0);
  EXPECT_NE(linked.err.find("private database file is a symbolic link"), std::string::npos) << linked.err;
  EXPECT_EQ(mode_of(victim), 0644u);
}

}  // namespace
}  // namespace zuv::e2e
