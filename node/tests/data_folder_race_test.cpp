// Another user races the node's start: plants the database's companions
// while the node makes them, or puts a folder of theirs in place of one on
// the way to the data folder while SQLite opens its files by name. Run as
// root, which can do either (as the folders' rules leave no other user able
// to); the planted files belong to another user id, as an attacker's would.
// Over 100 starts the node either starts with files of its own or refuses,
// and never holds one of the planted files or writes into them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/tests/temp_dir.hpp"
#include "node/data_files.hpp"
#include "node/sqlite.hpp"
#include "node/store.hpp"

namespace zuv::node {
namespace {

namespace fs = std::filesystem;

constexpr int kStarts = 100;
constexpr uid_t kAttacker = 4242;

FileId id_of_fd(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return FileId{st.st_dev, st.st_ino};
}

// Every descriptor of this process that refers to one of `files`, but those
// in `except`.
std::vector<int> holders_of(const std::set<FileId>& files, const std::set<int>& except) {
  std::vector<int> holders;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    if (except.contains(fd)) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && files.contains(FileId{st.st_dev, st.st_ino})) holders.push_back(fd);
  }
  return holders;
}

std::string read_fd(int fd) {
  std::string text(4096, '\0');
  const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

// A file of the attacker's, 0666, with `text` in it; its descriptor.
int attacker_file(const fs::path& p, const std::string& text) {
  const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  EXPECT_GE(fd, 0) << p;
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(::fchown(fd, kAttacker, kAttacker), 0);
  EXPECT_EQ(::fchmod(fd, 0666), 0);
  return fd;
}

// Exchanges two names, or moves `from` to a missing `to`, until told to stop.
class Swapper {
 public:
  // With `first_swap_done`, returns once the names have been swapped once,
  // so that the race covers the node's first steps as well as its last.
  Swapper(fs::path a, fs::path b, bool first_swap_done)
      : a_(std::move(a)), b_(std::move(b)), thread_([this] { run(); }) {
    while (first_swap_done && swaps_ == 0) std::this_thread::yield();
  }
  ~Swapper() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long swaps() const { return swaps_; }

 private:
  void run() {
    while (!stop_) {
      if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0 ||
          ::rename(a_.c_str(), b_.c_str()) == 0) {
        ++swaps_;
      }
    }
  }
  fs::path a_;
  fs::path b_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

void print_outcomes(const char* what, const std::map<std::string, int>& outcomes, long swaps) {
  std::cout << what << ", " << kStarts << " starts, " << swaps << " swaps:";
  for (const auto& [outcome, count] : outcomes) std::cout << " [" << outcome << "] " << count;
  std::cout << "\n";
}

// The WAL and the shared-memory file planted by the attacker, racing the
// node's own making of them on every start: moved in place while missing,
// exchanged with the node's file once it exists.
TEST(DataFolderRace, PlantedCompanionsNeverBecomeTheNodesFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting a file of another user needs root";
  for (const char* companion : {"node.db-wal", "node.db-shm"}) {
    SCOPED_TRACE(companion);
    TempDir dir;
    const fs::path data = dir.path() / "data";
    ASSERT_TRUE(fs::create_directory(data));
    ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
    { ASSERT_TRUE(open_store(data / "node.db").has_value()); }  // a store in WAL mode, as a node leaves it
    const std::set<std::string> refusals = {"private database file owned by another user",
                                            "private database file replaced while opening"};
    std::map<std::string, int> outcomes;
    long swaps = 0;
    for (int start = 0; start < kStarts; ++start) {
      const std::string marker = "attacker's own bytes " + std::to_string(start) + "\n";
      const fs::path plant = data / ("plant-" + std::to_string(start));
      const int plant_fd = attacker_file(plant, marker);
      const FileId planted = id_of_fd(plant_fd);
      Swapper swapper(plant, data / companion, false);
      auto store = open_store(data / "node.db");
      swapper.stop();
      swaps += swapper.swaps();
      if (store) {
        ++outcomes["started"];
        // What SQLite holds is the node's: no descriptor but ours refers to
        // the planted file, and the store works.
        EXPECT_EQ(holders_of({planted}, {plant_fd}), std::vector<int>{});
        auto written = store->db.run("INSERT OR REPLACE INTO private_meta VALUES('start',?1)", {std::int64_t{start}});
        EXPECT_TRUE(written.has_value()) << written.error().message;
      } else {
        ++outcomes[store.error().message];
        EXPECT_TRUE(refusals.contains(store.error().message)) << store.error().message;
      }
      store = std::unexpected(Error("closed"));
      EXPECT_EQ(read_fd(plant_fd), marker);
      struct stat st {};
      ASSERT_EQ(::fstat(plant_fd, &st), 0);
      EXPECT_EQ(st.st_uid, kAttacker);
      EXPECT_EQ(st.st_mode & 07777, 0666u);
      ::close(plant_fd);
      // The attacker's file goes, wherever it is now; the node's files stay.
      for (const fs::path& p : {plant, data / companion}) {
        struct stat now {};
        if (::lstat(p.c_str(), &now) == 0 && now.st_uid == kAttacker) fs::remove(p);
      }
    }
    print_outcomes(companion, outcomes, swaps);
    EXPECT_GT(outcomes["started"], 0);
  }
}

// The folder above the data folder exchanged, again and again, with a
// folder of the attacker's holding a database of theirs (0666) under the
// same names, while the node starts.
TEST(DataFolderRace, ASwappedFolderAboveNeverGivesTheNodeItsFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path evil = dir.path() / "evil";
  ASSERT_TRUE(fs::create_directories(home / "data"));
  ASSERT_EQ(::chmod((home / "data").c_str(), 0700), 0);
  ASSERT_TRUE(fs::create_directories(evil / "data"));
  for (const fs::path& p : {evil, evil / "data"}) {
    ASSERT_EQ(::chown(p.c_str(), kAttacker, kAttacker), 0);
    ASSERT_EQ(::chmod(p.c_str(), 0777), 0);
  }
  const fs::path theirs = evil / "data" / "node.db";
  {
    auto db = Database::open(theirs);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec_batch("CREATE TABLE bait(x); INSERT INTO bait VALUES('attacker')").has_value());
  }
  ASSERT_EQ(::chown(theirs.c_str(), kAttacker, kAttacker), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
  const int theirs_fd = ::open(theirs.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(theirs_fd, 0);
  const std::string their_bytes = read_fd(theirs_fd);
  const FileId their_db = id_of_fd(theirs_fd);

  const std::set<std::string> refusals = {"folder above the data folder owned by another user",
                                          "data folder owned by another user",
                                          "data folder path changed while opening",
                                          "private database file replaced while opening"};
  std::map<std::string, int> outcomes;
  long swaps = 0;
  for (int start = 0; start < kStarts; ++start) {
    Swapper swapper(evil, home, true);
    auto store = open_store(home / "data" / "node.db");
    swapper.stop();
    swaps += swapper.swaps();
    if (store) {
      ++outcomes["started"];
      EXPECT_EQ(holders_of({their_db}, {theirs_fd}), std::vector<int>{});
      auto rows = store->db.prepare("SELECT count(*) FROM sqlite_master WHERE name='bait'");
      ASSERT_TRUE(rows.has_value());
      ASSERT_TRUE(rows->step().value_or(false));
      EXPECT_EQ(rows->column_int64(0), 0);
    } else {
      ++outcomes[store.error().message];
      EXPECT_TRUE(refusals.contains(store.error().message)) << store.error().message;
    }
    store = std::unexpected(Error("closed"));
    // Put the two folders back where they began.
    struct stat st {};
    ASSERT_EQ(::stat(home.c_str(), &st), 0);
    if (st.st_uid == kAttacker) {
      ASSERT_EQ(::renameat2(AT_FDCWD, evil.c_str(), AT_FDCWD, home.c_str(), RENAME_EXCHANGE), 0);
    }
  }
  EXPECT_EQ(read_fd(theirs_fd), their_bytes);
  struct stat st {};
  ASSERT_EQ(::fstat(theirs_fd, &st), 0);
  EXPECT_EQ(st.st_uid, kAttacker);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  ::close(theirs_fd);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(evil / "data")) left.push_back(e.path().filename().string());
  std::cout << "left in the attacker's folder:";
  for (const auto& name : left) std::cout << " " << name;
  std::cout << "\n";
  print_outcomes("folder above swapped", outcomes, swaps);
  EXPECT_GT(outcomes["started"], 0);
}

}  // namespace
}  // namespace zuv::node
