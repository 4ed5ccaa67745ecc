#include "common/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/tests/temp_dir.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::set<std::string> entries() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) out.insert(e.path().filename().string());
    return out;
  }
  static std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }
  TempDir dir_;
};

TEST_F(FileIo, WritesANewOwnerOnlyFileAndNothingElse) {
  ASSERT_TRUE(write_new_file(path("key"), bytes("secret bytes")).has_value());
  EXPECT_EQ(entries(), std::set<std::string>{"key"});  // the temporary file is gone
  struct stat st {};
  ASSERT_EQ(::stat(path("key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = read_file_bounded(path("key"), 64, "too big");
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->view(), "secret bytes");
}

// Every name the file system takes works, up to its longest: the temporary
// name does not grow with the file's. One byte more is the system's refusal,
// and nothing is left behind either way.
TEST_F(FileIo, TheLongestLegalNameIsWritten) {
  const long longest = ::pathconf(dir_.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(longest, 0);
  for (const std::size_t length : {std::size_t{234}, std::size_t(longest)}) {
    SCOPED_TRACE(length);
    const std::string name = "backup-" + std::string(length - 11, 'n') + ".zuv";
    ASSERT_EQ(name.size(), length);
    ASSERT_TRUE(write_new_file(path(name), bytes("backup bytes")).has_value());
    EXPECT_EQ(entries(), std::set<std::string>{name});
    auto back = read_file_bounded(path(name), 64, "too big");
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->view(), "backup bytes");
    fs::remove(path(name));
  }
  const auto too_long = write_new_file(path(std::string(std::size_t(longest) + 1, 'n')), bytes("x"), "cannot create");
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message, "cannot create");
  EXPECT_EQ(too_long.error().causes, std::vector<std::string>{"File name too long"});
  EXPECT_TRUE(entries().empty());
}

// Whatever stands at the path stays as it was; the refusal is the caller's
// message with the system's error beneath it, or the system's error alone.
TEST_F(FileIo, NeverWritesOverAnythingAndSaysWhy) {
  std::ofstream(path("file")) << "precious";
  fs::create_symlink(path("nowhere"), path("dangling"));
  fs::create_directory(path("folder"));
  for (const std::string name : {"file", "dangling", "folder"}) {
    SCOPED_TRACE(name);
    const auto with_message = write_new_file(path(name), bytes("x"), "exists or cannot be created");
    ASSERT_FALSE(with_message.has_value());
    EXPECT_EQ(with_message.error().message, "exists or cannot be created");
    EXPECT_EQ(with_message.error().causes, std::vector<std::string>{"File exists"});
    const auto bare = write_new_file(path(name), bytes("x"));
    ASSERT_FALSE(bare.has_value());
    EXPECT_EQ(bare.error().message, "File exists");
    EXPECT_TRUE(bare.error().causes.empty());
  }
  const auto no_folder = write_new_file(path("missing/key"), bytes("x"));
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().message, "No such file or directory");
  std::ifstream file(path("file"));
  std::string kept;
  std::getline(file, kept);
  EXPECT_EQ(kept, "precious");
  EXPECT_FALSE(fs::exists(path("nowhere")));
  EXPECT_EQ(entries(), (std::set<std::string>{"file", "dangling", "folder"}));
}

TEST_F(FileIo, ReadsOnlyRegularFilesWithinTheBound) {
  std::ofstream(path("exact")) << std::string(16, 'a');
  std::ofstream(path("over")) << std::string(17, 'a');
  fs::create_directory(path("folder"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* error;  // null: read
  } cases[] = {
      {"exact", nullptr},
      {"over", "oversized"},
      {"folder", "Is a directory"},
      {"fifo", "not a regular file"},
      {"missing", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_file_bounded(path(c.name), 16, "oversized");
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(r->size(), 16u);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

// The folders made are 0700 whatever the umask (a umask of 0277 would leave
// them unwritable); folders that exist keep their mode; a file in the way is
// refused.
TEST_F(FileIo, MakesOwnerOnlyFoldersWhateverTheUmask) {
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  for (const mode_t mask : {mode_t{0000}, mode_t{0022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    fs::create_directory(dir.path() / "kept");
    ::chmod((dir.path() / "kept").c_str(), 0755);
    const mode_t before = ::umask(mask);
    const auto made = make_private_folders(dir.path() / "kept" / "a" / "b");
    const auto again = make_private_folders(dir.path() / "kept" / "a" / "b");
    ::umask(before);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(mode_of(dir.path() / "kept"), 0755u);
    EXPECT_EQ(mode_of(dir.path() / "kept" / "a"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "kept" / "a" / "b"), 0700u);
    EXPECT_TRUE(std::ofstream(dir.path() / "kept" / "a" / "b" / "file") << "written");
  }

  std::ofstream(dir_.path() / "plain") << "a file where a folder should be";
  for (const fs::path& blocked : {dir_.path() / "plain", dir_.path() / "plain" / "below"}) {
    const auto r = make_private_folders(blocked);
    ASSERT_FALSE(r.has_value()) << blocked;
    EXPECT_EQ(r.error().message, os_error_text(ENOTDIR));
  }
}

TEST_F(FileIo, PathWithANulByteIsRefusedBeforeTheSystemSeesIt) {
  // The C string of these paths would end at the NUL and name "cut" or "real".
  const std::string real = path("real");
  std::ofstream(real) << "secret";
  const std::string read_path = real + std::string(1, '\0') + ".wallet";
  const std::string write_path = path("cut") + std::string(1, '\0') + ".wallet";

  auto read = read_file_bounded(read_path, 4096, "oversized");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "path contains a NUL byte");

  auto written = write_new_file(write_path, bytes("x"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "path contains a NUL byte");
  EXPECT_EQ(entries(), std::set<std::string>{"real"});
}

}  // namespace
}  // namespace zuv
