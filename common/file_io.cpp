#include "common/file_io.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/hex.hpp"

namespace zuv {
namespace {

// Closes a descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result (a deferred write error can surface here).
  int close_checked() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Error os_error(int err) { return Error(os_error_text(err)); }

// The temporary file's name: a fixed prefix and 16 random hex digits.
constexpr std::string_view kTempPrefix = ".zuv-new-";

// With a message, the system's error becomes its cause; without one, the
// system's error is the message itself ("File exists").
Error creation_error(std::string_view message, int err) {
  if (message.empty()) return os_error(err);
  Error e{std::string(message)};
  e.causes.push_back(os_error_text(err));
  return e;
}

// A path is handed to the system as a C string, which would end at a NUL
// byte: such a path names another file than the one asked for.
bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }
constexpr std::string_view kNulInPath = "path contains a NUL byte";

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// What link() answers on a file system without hard links (FAT and exFAT
// give EPERM; some others say so outright).
bool links_unsupported(int err) { return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

// The fallback where hard links are refused: the file is created new at the
// path itself (never over anything, never through a link), written and
// synced, and removed again if that fails. Unlike the linked temporary file,
// a crash in the middle can leave a partial file at the path.
Result<void> write_new_file_in_place(const std::string& path, std::span<const std::uint8_t> bytes,
                                     std::string_view creation_message) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return fail(creation_error(creation_message, errno));
  auto written = write_all(fd.get(), bytes);
  if (written && (::fsync(fd.get()) != 0 || fd.close_checked() != 0)) written = fail(os_error(errno));
  if (!written) {
    ::unlink(path.c_str());
    return written;
  }
  return {};
}

}  // namespace

std::string os_error_text(int err) { return std::system_category().message(err); }

Result<void> make_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return fail(os_error_text(ENOTDIR));
    }
    if (::mkdir(prefix.c_str(), 0700) != 0) {
      const int err = errno;
      // Made by someone else meanwhile: theirs, left as it is, if a folder.
      if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return fail(os_error_text(err));
    }
    // The umask may have taken bits the owner needs. Set on the folder as
    // opened, so a link put in its place meanwhile narrows nothing.
    Fd made(::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.get() < 0 || ::fchmod(made.get(), 0700) != 0) return fail(os_error_text(errno));
  }
  return {};
}

Result<void> write_new_file(const std::string& path, std::span<const std::uint8_t> bytes,
                            std::string_view creation_message) {
  if (holds_nul(path)) return fail(std::string(kNulInPath));
  const std::filesystem::path target(path);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  if (sodium_init() < 0) return fail("libsodium initialisation failed");

  // Refuse early when something is already there (even a dangling link);
  // link() below refuses again if one appears meanwhile.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return fail(creation_error(creation_message, EEXIST));

  // The temporary name does not grow with the file's own: every name the
  // file system takes for the file fits.
  std::filesystem::path temp;
  Fd fd(-1);
  for (int attempt = 0; attempt < 4 && fd.get() < 0; ++attempt) {
    std::uint8_t rnd[8];
    randombytes_buf(rnd, sizeof rnd);
    temp = dir / (std::string(kTempPrefix) + to_hex(rnd));
    fd = Fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0 && errno != EEXIST) break;  // only a name taken meanwhile is worth another draw
  }
  if (fd.get() < 0) return fail(creation_error(creation_message, errno));

  auto drop_temp = [&] { ::unlink(temp.c_str()); };
  if (auto w = write_all(fd.get(), bytes); !w) {
    drop_temp();
    return w;
  }
  if (::fsync(fd.get()) != 0 || fd.close_checked() != 0) {
    const int err = errno;
    drop_temp();
    return fail(os_error(err));
  }
  if (::link(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    drop_temp();
    if (!links_unsupported(err)) return fail(creation_error(creation_message, err));
    if (auto direct = write_new_file_in_place(path, bytes, creation_message); !direct) return direct;
  } else {
    drop_temp();
  }
  // Make the new name itself durable.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0 || ::fsync(dfd.get()) != 0) return fail(os_error(errno));
  return {};
}

Result<SecretBytes> read_file_bounded(const std::string& path, std::size_t max_bytes,
                                      std::string_view oversize_message) {
  if (holds_nul(path)) return fail(std::string(kNulInPath));
  // O_NONBLOCK: opening a FIFO must not hang; it is refused below.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(std::string(oversize_message));

  SecretBytes out;
  out.resize(max_bytes + 1);
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return fail(std::string(oversize_message));
  out.resize(got);
  return out;
}

}  // namespace zuv
