// The files and folders the real node makes, under the umasks users have.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
  for (const char* mask : {"000", "002", "022"}) {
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

// A process that opened a file for writing before the node started, as
// another user (4242) when the test runs as root, and holds the descriptor
// until asked to write through it.
class EarlyWriter {
 public:
  EarlyWriter(const std::string& path, bool as_other) {
    int to[2];
    int from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to[1]);
      ::close(from[0]);
      char answer = 'n';
      if (!as_other || (::setgroups(0, nullptr) == 0 && ::setresgid(4242, 4242, 4242) == 0 &&
                        ::setresuid(4242, 4242, 4242) == 0)) {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd >= 0) answer = 'y';
        (void)!::write(from[1], &answer, 1);
        char order = 0;
        // Asked: empties the file it holds and writes over it.
        if (fd >= 0 && ::read(to[0], &order, 1) == 1) {
          const char junk[4096] = {'x'};
          answer = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, junk, sizeof junk, 0) == sizeof junk ? 'w' : 'n';
          (void)!::write(from[1], &answer, 1);
          (void)!::read(to[0], &order, 1);
        }
      } else {
        (void)!::write(from[1], &answer, 1);
      }
      ::_exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    to_ = to[1];
    from_ = from[0];
    char answer = 0;
    opened_ = pid_ > 0 && ::read(from_, &answer, 1) == 1 && answer == 'y';
  }
  EarlyWriter(const EarlyWriter&) = delete;
  EarlyWriter& operator=(const EarlyWriter&) = delete;
  ~EarlyWriter() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool opened() const { return opened_; }
  // Whether the truncation and the writes went through the descriptor.
  bool spoil() {
    const char order = 'w';
    char answer = 0;
    return ::write(to_, &order, 1) == 1 && ::read(from_, &answer, 1) == 1 && answer == 'w';
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool opened_ = false;
};

// A database that another user could open for writing (by its mode, or by
// an ACL entry) may already be open to them: the node refuses to start,
// naming the file and who could write it, and does not narrow it. The copy
// the refusal asks for puts a new file in its place, so that whatever the
// old descriptor then writes reaches nothing: the chain survives a restart.
TEST(NodeFiles, ADatabaseOthersCouldWriteIsReplacedNotUsed) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* why;
    const char* acl;  // nullptr: the mode alone
    const char* who;
  };
  const std::vector<Case> cases = {
      {"mode 0666", nullptr, " has mode 0666"},
      {"an ACL entry", "u::rw-,u:4242:rw-,g::---,m::rw-,o::---",
       " has an access ACL that lets user id 4242 write to it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    // Another user may reach the folder's files, not add any.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    TestNode node(dir, "node", random_token());
    const std::string db = dir.file("node.db");
    node.start();
    ASSERT_TRUE(node.started()) << node.error_output();
    ASSERT_EQ(node.mine(3, fresh_miner_address()).status, 0);
    const std::string tip = node.tip();
    ASSERT_EQ(node.number("height"), 3u);
    node.stop();

    if (c.acl == nullptr) {
      ASSERT_EQ(::chmod(db.c_str(), 0666), 0);
    } else {
      acl_t acl = ::acl_from_text(c.acl);
      ASSERT_NE(acl, nullptr);
      const int set = ::acl_set_file(db.c_str(), ACL_TYPE_ACCESS, acl);
      const int err = errno;
      ::acl_free(acl);
      if (set != 0 && err == ENOTSUP) GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
      ASSERT_EQ(set, 0) << std::strerror(err);
    }
    struct stat before {};
    ASSERT_EQ(::stat(db.c_str(), &before), 0);
    EarlyWriter early(db, root);
    ASSERT_TRUE(early.opened());

    const auto refused = run_process({zuv_program(), "node", "--db", db, "--bind",
                                      "127.0.0.1:" + std::to_string(free_port())},
                                     Env{{{"ZUV_RPC_TOKEN", node.token()}}, {}}, "", std::chrono::seconds(60));
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("private database file writable by other users"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(db + c.who), std::string::npos) << refused.err;
    struct stat after {};
    ASSERT_EQ(::stat(db.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "not narrowed";

    const std::string copy = "sqlite3 " + db + " \".backup " + db + ".new\" && rm -f " + db + "-wal " + db +
                             "-shm " + db + "-journal && mv " + db + ".new " + db;
    ASSERT_NE(refused.err.find(copy), std::string::npos) << refused.err;
    ASSERT_EQ(run_process({"/bin/sh", "-c", copy}).status, 0);

    node.start();
    ASSERT_TRUE(node.started()) << node.error_output();
    EXPECT_EQ(node.tip(), tip);
    node.stop();
    // Everything in the database file, none of it left in the WAL, as a
    // checkpoint leaves it: what the old descriptor now writes would be lost
    // blocks, had it reached the database.
    ASSERT_EQ(run_process({"/bin/sh", "-c", "sqlite3 " + db + " 'PRAGMA wal_checkpoint(TRUNCATE)'"}).status, 0);
    ASSERT_TRUE(early.spoil());
    node.start();
    ASSERT_TRUE(node.started()) << node.error_output();
    EXPECT_EQ(node.tip(), tip);
    EXPECT_EQ(node.number("height"), 3u);
    EXPECT_EQ(mode_of(db), 0600u);
    node.stop();
  }
}

}  // namespace
}  // namespace zuv::e2e
