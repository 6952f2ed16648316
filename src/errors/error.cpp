#include "errors/error.h"

#include <cerrno>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace corvala {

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
  return "Other";
}

IoKind io_kind_from_errno(int err) {
  switch (err) {
    case ENOENT: return IoKind::NotFound;
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case ECONNREFUSED: return IoKind::ConnectionRefused;
    case ECONNRESET: return IoKind::ConnectionReset;
    case EEXIST: return IoKind::AlreadyExists;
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

IoKind io_kind_from_error_code(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return io_kind_from_errno(ec.value());
  }
  return IoKind::Other;
}

std::string_view url_error_kind_name(UrlErrorKind kind) {
  switch (kind) {
    case UrlErrorKind::EmptyHost: return "EmptyHost";
    case UrlErrorKind::IdnaError: return "IdnaError";
    case UrlErrorKind::InvalidPort: return "InvalidPort";
    case UrlErrorKind::InvalidIpv4Address: return "InvalidIpv4Address";
    case UrlErrorKind::InvalidIpv6Address: return "InvalidIpv6Address";
    case UrlErrorKind::InvalidDomainCharacter: return "InvalidDomainCharacter";
    case UrlErrorKind::RelativeUrlWithoutBase: return "RelativeUrlWithoutBase";
    case UrlErrorKind::RelativeUrlWithCannotBeABaseBase: return "RelativeUrlWithCannotBeABaseBase";
    case UrlErrorKind::SetHostOnCannotBeABaseUrl: return "SetHostOnCannotBeABaseUrl";
    case UrlErrorKind::Overflow: return "Overflow";
  }
  return "EmptyHost";
}

namespace {
// Milliseconds as seconds: "60", "0.25".
std::string seconds_text(std::uint64_t millis) {
  std::string out = std::to_string(millis / 1000);
  if (std::uint64_t frac = millis % 1000) {
    std::string digits = std::to_string(1000 + frac).substr(1);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out;
}
}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

// ---- OllamaError ----

OllamaError OllamaError::client_creation(std::string url, std::string detail) {
  OllamaError e;
  e.kind = Kind::ClientCreation;
  e.url = std::move(url);
  e.detail = std::move(detail);
  return e;
}

OllamaError OllamaError::connection_lost(std::string url, std::string detail) {
  OllamaError e;
  e.kind = Kind::ConnectionLost;
  e.url = std::move(url);
  e.detail = std::move(detail);
  return e;
}

OllamaError OllamaError::timed_out(std::string url, std::uint64_t millis) {
  OllamaError e;
  e.kind = Kind::TimedOut;
  e.url = std::move(url);
  e.millis = millis;
  return e;
}

OllamaError OllamaError::reply_status(std::uint16_t code) {
  OllamaError e;
  e.kind = Kind::ReplyStatus;
  e.status = code;
  return e;
}

OllamaError OllamaError::error_status(std::uint16_t code) {
  OllamaError e;
  e.kind = Kind::ErrorStatus;
  e.status = code;
  return e;
}

OllamaError OllamaError::json_decoding(std::string detail) {
  OllamaError e;
  e.kind = Kind::JsonDecoding;
  e.detail = std::move(detail);
  return e;
}

OllamaError OllamaError::url_parsing(UrlErrorKind k) {
  OllamaError e;
  e.kind = Kind::UrlParsing;
  e.url_kind = k;
  return e;
}

OllamaError OllamaError::of(Kind k) {
  OllamaError e;
  e.kind = k;
  return e;
}

std::string OllamaError::debug() const {
  switch (kind) {
    case Kind::ClientCreation: {
      std::string out = "ClientCreation(HttpError { ";
      if (!url.empty()) out += "url: " + debug_quote(url) + ", ";
      return out + "message: " + debug_quote(detail) + " })";
    }
    case Kind::EmptyResponse: return "EmptyResponse";
    case Kind::ErrorStatus: return "ErrorStatus(" + std::to_string(status) + ")";
    case Kind::Event: return "Event";
    case Kind::NoCallback: return "NoCallback";
    case Kind::NotExists: return "NotExists";
    case Kind::StreamingOff: return "StreamingOff";
    case Kind::UrlParsing: return "UrlParsing(" + std::string(url_error_kind_name(url_kind)) + ")";
    case Kind::JsonDecoding: return "JsonDecoding(" + detail + ")";
    case Kind::ConnectionLost:
      return "ConnectionLost(HttpError { url: " + debug_quote(url) + ", message: " + debug_quote(detail) + " })";
    case Kind::EndedEarly: return "EndedEarly";
    case Kind::TimedOut: return "TimedOut(" + debug_quote(url) + ", " + std::to_string(millis) + "ms)";
    case Kind::ReplyStatus: return "ReplyStatus(" + std::to_string(status) + ")";
  }
  return "ClientCreation";
}

// ---- SettingsError ----

SettingsError SettingsError::io_error(IoKind k) {
  SettingsError e;
  e.kind = Kind::Io;
  e.io = k;
  return e;
}

SettingsError SettingsError::of(Kind k, std::string detail) {
  SettingsError e;
  e.kind = k;
  e.detail = std::move(detail);
  return e;
}

std::string SettingsError::debug() const {
  switch (kind) {
    case Kind::Io: return "Io(" + std::string(io_kind_name(io)) + ")";
    case Kind::NoValidConfigPath: return "NoValidConfigPath";
    case Kind::Sync: return "Sync";
    case Kind::TomlEncoding: return "TomlEncoding(" + detail + ")";
    case Kind::TomlParsing: return "TomlParsing(" + detail + ")";
  }
  return "Sync";
}

// ---- Error ----

Error::Error(Kind kind) : kind_(kind) {}
Error::Error(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
Error::Error(OllamaError e) : kind_(Kind::Api), ollama_(std::move(e)) {}
Error::Error(SettingsError e) : kind_(Kind::Settings), settings_(std::move(e)) {}

Error Error::io(IoKind k) {
  Error e(Kind::Io);
  e.io_ = k;
  return e;
}
Error Error::db(std::string debug_form, bool busy) {
  Error e(Kind::DbQuery, std::move(debug_form));
  e.busy_ = busy;
  return e;
}
Error Error::migration(std::string debug_form) { return Error(Kind::Migration, std::move(debug_form)); }
Error Error::shell(std::string debug_form) { return Error(Kind::Shell, std::move(debug_form)); }
Error Error::image(std::string debug_form) { return Error(Kind::Image, std::move(debug_form)); }
Error Error::http(std::string debug_form) { return Error(Kind::Http, std::move(debug_form)); }
Error Error::url(UrlErrorKind k) {
  Error e(Kind::Url);
  e.url_ = k;
  return e;
}
Error Error::message(std::string text) { return Error(Kind::Message, std::move(text)); }

std::string_view error_kind_name(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::AccessDenied: return "AccessDenied";
    case Error::Kind::Api: return "Api";
    case Error::Kind::DbQuery: return "DbQuery";
    case Error::Kind::Io: return "Io";
    case Error::Kind::NoConnection: return "NoConnection";
    case Error::Kind::NoDataPath: return "NoDataPath";
    case Error::Kind::Settings: return "Settings";
    case Error::Kind::StaticSync: return "StaticSync";
    case Error::Kind::Shell: return "Shell";
    case Error::Kind::Migration: return "Migration";
    case Error::Kind::ChanSend: return "ChanSend";
    case Error::Kind::NotExists: return "NotExists";
    case Error::Kind::InvalidRole: return "InvalidRole";
    case Error::Kind::Image: return "Image";
    case Error::Kind::Message: return "Message";
    case Error::Kind::ChatHalted: return "ChatHalted";
    case Error::Kind::Http: return "Http";
    case Error::Kind::HtmlParse: return "HtmlParse";
    case Error::Kind::Url: return "Url";
  }
  return "Message";
}

std::string Error::message() const { return make_valid_utf8(text()); }

std::string Error::text() const {
  switch (kind_) {
    case Kind::AccessDenied: return "Access denied";
    case Kind::Api:
      switch (ollama_.kind) {
        case OllamaError::Kind::ClientCreation:
          return "Failed to connect to the Ollama server at " +
                 (ollama_.url.empty() ? std::string("unknown address") : ollama_.url) +
                 ". Is the Ollama server running?";
        case OllamaError::Kind::ConnectionLost:
          return "The connection to the Ollama server at " + ollama_.url + " was lost.";
        case OllamaError::Kind::EndedEarly: return "The Ollama server ended the answer before it was complete.";
        case OllamaError::Kind::TimedOut:
          return "The Ollama server at " + ollama_.url + " did not answer within " + seconds_text(ollama_.millis) +
                 " seconds.";
        case OllamaError::Kind::ReplyStatus:
          return "The Ollama server answered with HTTP status " + std::to_string(ollama_.status) + ".";
        default: return ollama_.debug();
      }
    case Kind::DbQuery: return detail_;
    case Kind::Io: return std::string(io_kind_name(io_));
    case Kind::NoConnection: return "Corvala is not connected to the app database.";
    case Kind::NoDataPath: return "No data path";
    case Kind::Settings: return settings_.debug();
    case Kind::StaticSync: return "Static syncing failed";
    case Kind::Shell: return detail_;
    case Kind::Migration: return detail_;
    case Kind::ChanSend: return "Error occurred during channel sending.";
    case Kind::NotExists: return "Not exists";
    case Kind::InvalidRole: return "Invalid prompt role";
    case Kind::Image: return detail_;
    case Kind::Message: return detail_;
    case Kind::ChatHalted: return "Chat stopped by user";
    case Kind::Http: return detail_;
    case Kind::HtmlParse: return "HTML parsing failure";
    case Kind::Url: return std::string(url_error_kind_name(url_));
  }
  return detail_;
}

std::string Error::debug() const {
  std::string name(error_kind_name(kind_));
  switch (kind_) {
    case Kind::Api: return name + "(" + ollama_.debug() + ")";
    case Kind::Settings: return name + "(" + settings_.debug() + ")";
    case Kind::Io: return name + "(" + std::string(io_kind_name(io_)) + ")";
    case Kind::Url: return name + "(" + std::string(url_error_kind_name(url_)) + ")";
    case Kind::Message: return name + "(" + debug_quote(detail_) + ")";
    case Kind::DbQuery:
    case Kind::Shell:
    case Kind::Migration:
    case Kind::Image:
    case Kind::Http: return name + "(" + detail_ + ")";
    default: return name;
  }
}

const char* Error::what() const noexcept {
  try {
    what_ = message();
  } catch (...) {
    return "error";
  }
  return what_.c_str();
}

std::string error_to_json(const Error& e) { return nlohmann::json(e.message()).dump(); }

}  // namespace corvala
