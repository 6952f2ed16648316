/*
 * Wraps the POSIX file calls so that their failures surface as FileError, in most cases made from
 * errno. Opens and writes share two helpers that try again when a signal interrupts them. Since
 * close and unlink can change errno, its value is taken before any clean-up runs.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace corvala::files {

namespace {

[[noreturn]] void fail(int err) { throw FileError(io_kind_from_errno(err)); }

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Loops because write may take fewer bytes than it was given. On false, errno holds the cause and
// the caller must read it before its next system call.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that returns 0 sets no errno, so one is supplied here; going round again could loop
    // forever.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Together with the process id this keeps the temporary names of simultaneous writes apart.
std::atomic<std::uint64_t> g_temp_counter{0};

}  // namespace

// The names are string literals, so data() points at text that ends in a NUL.
const char* FileError::what() const noexcept { return io_kind_name(kind_).data(); }

ReadFile::ReadFile(const std::filesystem::path& path) {
  fd_ = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) fail(errno);
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer is about the very file that will be
  // read. The destructor does not run when a constructor throws, which is why the failure branches
  // below close the descriptor themselves.
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    ::close(fd_);
    fail(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw FileError(S_ISDIR(st.st_mode) ? IoKind::IsADirectory : IoKind::InvalidInput);
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  identity_ = std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' +
              std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
}

ReadFile::~ReadFile() { ::close(fd_); }

std::vector<std::uint8_t> ReadFile::read_all() {
  // The size seen at the open is all that is taken, should the file grow meanwhile.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size_));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd_, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    // The file became shorter after the open; the resize below drops the part that was never
    // filled.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::string read_text(const std::filesystem::path& path) {
  ReadFile file(path);
  const auto bytes = file.read_all();
  return std::string(bytes.begin(), bytes.end());
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) fail(errno);
  int err = 0;
  if (!write_all(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size())) err = errno;
  // Closing can report a write error that came late, but an earlier error is kept as the real
  // cause.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    fail(err);
  }
}

void write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path target = path;
  std::error_code ec;
  // Renaming over a link would replace the link itself, so the work moves to the file it leads to.
  if (std::filesystem::is_symlink(target, ec)) {
    auto resolved = std::filesystem::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  const std::filesystem::path dir = target.parent_path();
  make_directories(dir);

  // The name stays in the target's directory because rename cannot move a file between file
  // systems.
  const std::filesystem::path temp = dir / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                                            "-" + std::to_string(g_temp_counter.fetch_add(1)));
  const int fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  // Nothing is unlinked here: with O_EXCL a file already under this name belongs to someone else.
  if (fd < 0) fail(errno);
  const auto give_up = [&](int err) {
    ::unlink(temp.c_str());
    fail(err);
  };
  struct stat st {};
  // Sets the mode before the rename, so the new content never appears under the target's name with
  // other permissions unless fchmod fails, which is tolerated.
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd, st.st_mode & 07777);
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // incomplete content.
  if (!write_all(fd, text.data(), text.size()) || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    give_up(err);
  }
  if (::close(fd) != 0) give_up(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) give_up(errno);
  // Makes the rename itself durable; a failure here does not undo the write.
  const int dfd = open_retrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
}

void make_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  if (::mkdir(dir.c_str(), 0777) == 0) return;
  int err = errno;
  // With only "a" present, "a/b/c" fails with ENOENT, the call for "a/b" makes that directory, and
  // "c" is tried again. The comparison with the parent ends the recursion at the root.
  if (err == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
    make_directories(dir.parent_path());
    if (::mkdir(dir.c_str(), 0777) == 0) return;
    err = errno;
  }
  struct stat st {};
  // mkdir also fails when the directory exists already or another process has just made it; both
  // count as success, while a plain file of that name does not.
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  fail(err);
}

void create_if_missing(const std::filesystem::path& path) {
  const int fd = open_retrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  // O_EXCL leaves whatever exists at the path untouched, and finding something there is a success.
  if (errno != EEXIST) fail(errno);
}

}  // namespace corvala::files
