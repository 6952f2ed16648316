// Files: reading a regular file whole, writing one plainly or atomically, making directories.
// Every failure is a FileError that names the I/O kind of its cause.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_kind.h"

namespace corvala::files {

class FileError : public std::exception {
 public:
  explicit FileError(IoKind kind) : kind_(kind) {}
  IoKind kind() const { return kind_; }
  const char* what() const noexcept override;

 private:
  IoKind kind_;
};

// A regular file open for reading. It is opened without blocking, so a FIFO or a device in its
// place never holds up the caller, and anything but a regular file is refused.
class ReadFile {
 public:
  // Throws FileError: the kind of the failed open (NotFound, PermissionDenied …), IsADirectory
  // for a directory, InvalidInput for anything else that is no regular file.
  explicit ReadFile(const std::filesystem::path& path);
  ~ReadFile();
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;

  // The size at the open.
  std::uint64_t size() const { return size_; }
  // Device, inode, size and modification time: what tells one version of a file from another.
  const std::string& identity() const { return identity_; }
  // The content, up to the size the file had at the open. Throws FileError.
  std::vector<std::uint8_t> read_all();

 private:
  int fd_;
  std::uint64_t size_ = 0;
  std::string identity_;
};

// ReadFile(path).read_all() as text.
std::string read_text(const std::filesystem::path& path);

// Creates or truncates the file and writes `bytes`; a file left half-written is removed.
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Writes `text` to a temporary file in the same directory, flushes it and renames it over
// `path`, so the file is always either the old one or the new one. A symbolic link stays in
// place (the file it points at is replaced), a file that exists keeps its permissions, and
// missing directories are made. On failure the temporary file is removed.
void write_file_atomically(const std::filesystem::path& path, std::string_view text);

// Creates the directory with every missing parent (mode 0777 before the umask); a directory
// that exists is fine.
void make_directories(const std::filesystem::path& dir);

// Creates an empty file when there is none at `path`.
void create_if_missing(const std::filesystem::path& path);

}  // namespace corvala::files
