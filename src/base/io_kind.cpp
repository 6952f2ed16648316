/*
 * Maps errno values to a small set of kinds and the kinds to their names. The two switches are
 * independent: a new kind needs an enumerator and a name, and a case in the errno mapping only if
 * a system call can cause it.
 */
#include "base/io_kind.h"

#include <cerrno>

namespace corvala {

// The views refer to string literals, so they stay valid for the whole run and their data() ends
// in a NUL, which FileError::what() relies on. The switch has no default, so a compiler that
// checks enum switches can point out a kind without a name.
std::string_view io_kind_name(IoKind kind) {
  switch (kind) {
    case IoKind::NotFound: return "NotFound";
    case IoKind::PermissionDenied: return "PermissionDenied";
    case IoKind::ConnectionRefused: return "ConnectionRefused";
    case IoKind::ConnectionReset: return "ConnectionReset";
    case IoKind::AlreadyExists: return "AlreadyExists";
    case IoKind::WouldBlock: return "WouldBlock";
    case IoKind::InvalidInput: return "InvalidInput";
    case IoKind::InvalidData: return "InvalidData";
    case IoKind::TimedOut: return "TimedOut";
    case IoKind::WriteZero: return "WriteZero";
    case IoKind::Interrupted: return "Interrupted";
    case IoKind::Unsupported: return "Unsupported";
    case IoKind::UnexpectedEof: return "UnexpectedEof";
    case IoKind::OutOfMemory: return "OutOfMemory";
    case IoKind::NotADirectory: return "NotADirectory";
    case IoKind::IsADirectory: return "IsADirectory";
    case IoKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case IoKind::StorageFull: return "StorageFull";
    case IoKind::FileTooLarge: return "FileTooLarge";
    case IoKind::Other: return "Other";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "Other";
}

// Several errors can share a kind: EACCES and EPERM both give PermissionDenied. InvalidData,
// WriteZero and UnexpectedEof are never returned here, as no case leads to them.
IoKind io_kind_from_errno(int err) {
  switch (err) {
    case ENOENT: return IoKind::NotFound;
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case ECONNREFUSED: return IoKind::ConnectionRefused;
    case ECONNRESET: return IoKind::ConnectionReset;
    case EEXIST: return IoKind::AlreadyExists;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so a case of its own would be a duplicate
    // label.
    case EAGAIN: return IoKind::WouldBlock;
    case EINVAL: return IoKind::InvalidInput;
    case ETIMEDOUT: return IoKind::TimedOut;
    case EINTR: return IoKind::Interrupted;
    case ENOSYS:
    case ENOTSUP: return IoKind::Unsupported;
    case ENOMEM: return IoKind::OutOfMemory;
    case ENOTDIR: return IoKind::NotADirectory;
    case EISDIR: return IoKind::IsADirectory;
    case ENOTEMPTY: return IoKind::DirectoryNotEmpty;
    case EROFS: return IoKind::ReadOnlyFilesystem;
    case ENOSPC:
    case EDQUOT: return IoKind::StorageFull;
    case EFBIG: return IoKind::FileTooLarge;
    default: return IoKind::Other;
  }
}

}  // namespace corvala
