// Kinds of an I/O failure: what the system's error number says, shown by name only.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvala {

enum class IoKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  StorageFull,
  FileTooLarge,
  Other,
};

std::string_view io_kind_name(IoKind kind);
IoKind io_kind_from_errno(int err);

}  // namespace corvala
