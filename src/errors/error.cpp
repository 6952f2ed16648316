/*
 * Defines the program's error values and turns them into text. Each subsystem has its own struct,
 * built by factory functions that set a kind and the fields this kind uses. Error wraps one of
 * them as a payload beside its own kind. Two forms come out: debug() gives a structured form with
 * the kind's name around the payload, while text() gives the wording for display. message(),
 * what() and error_to_json() build on text() and pass it through a UTF-8 repair first.
 */
#include "errors/error.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace corvala {

std::string_view url_error_kind_name(UrlErrorKind kind) {
  // The switch has no default, so a compiler can warn when a new enumerator is left out. The
  // return after it serves a value outside the enum; the other switches of this kind follow the
  // same pattern.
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
    // Adding 1000 keeps the leading zeros of the fraction: 50 ms becomes "1050", then "050", and
    // "05" once trailing zeros go, giving "0.05". The fraction is not zero here, so the trimming
    // loop stops at a digit before the string runs empty.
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
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and fall
  // under the control character test. As it is, multi-byte UTF-8 sequences pass through unchanged.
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

OllamaError OllamaError::body_decoding(std::string json_debug) {
  // Shares the ClientCreation kind but has no address. The empty url makes debug() leave out the
  // url field and makes Error::text() say "unknown address".
  return client_creation("", "error decoding response body: " + json_debug);
}

OllamaError OllamaError::connection_lost(std::string url, std::string detail) {
  OllamaError e;
  e.kind = Kind::ConnectionLost;
  e.url = std::move(url);
  e.detail = std::move(detail);
  return e;
}

// The limit is kept in milliseconds. debug() prints it that way, while Error::text() shows it in
// seconds, so 1500 reads as "1500ms" in one and "1.5" in the other.
OllamaError OllamaError::timed_out(std::string url, std::uint64_t millis) {
  OllamaError e;
  e.kind = Kind::TimedOut;
  e.url = std::move(url);
  e.millis = millis;
  return e;
}

// Differs from error_status() in what the user reads: Error::text() has a sentence for
// ReplyStatus, while ErrorStatus falls back to its debug form.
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

OllamaError OllamaError::json_decoding(std::string json_debug) {
  OllamaError e;
  e.kind = Kind::JsonDecoding;
  e.detail = std::move(json_debug);
  return e;
}

OllamaError OllamaError::url_parsing(UrlErrorKind k) {
  OllamaError e;
  e.kind = Kind::UrlParsing;
  e.url_kind = k;
  return e;
}

// For kinds that need no further data; the remaining fields keep their defaults.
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
    // The detail is printed as it stands, without quoting, unlike the messages in the HttpError
    // forms. The caller therefore passes text that is already in its final form.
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

SettingsError SettingsError::toml_encoding(std::string message) {
  SettingsError e;
  e.kind = Kind::TomlEncoding;
  e.message = std::move(message);
  return e;
}

SettingsError SettingsError::toml_parsing(std::string message) {
  SettingsError e;
  e.kind = Kind::TomlParsing;
  e.message = std::move(message);
  return e;
}

SettingsError SettingsError::of(Kind k) {
  SettingsError e;
  e.kind = k;
  return e;
}

std::string SettingsError::debug() const {
  switch (kind) {
    case Kind::Io: return "Io(" + std::string(io_kind_name(io)) + ")";
    case Kind::NoValidConfigPath: return "NoValidConfigPath";
    case Kind::Sync: return "Sync";
    case Kind::TomlEncoding: return "TomlEncoding(TomlError { message: " + debug_quote(message) + " })";
    case Kind::TomlParsing: return "TomlParsing(TomlError { message: " + debug_quote(message) + " })";
  }
  return "Sync";
}

// ---- DbError ----

DbError DbError::sqlite(int code, std::string message) {
  DbError e;
  e.kind = Kind::Sqlite;
  e.code = code;
  e.message = std::move(message);
  return e;
}

DbError DbError::column_not_found(std::string column) {
  DbError e;
  e.kind = Kind::ColumnNotFound;
  e.column = std::move(column);
  return e;
}

DbError DbError::unexpected_null(std::string column) {
  DbError e;
  e.kind = Kind::UnexpectedNull;
  e.column = std::move(column);
  return e;
}

// Both classes are kept so that debug() can name them, as in "mismatched types: expected INTEGER,
// found TEXT".
DbError DbError::mismatched_type(std::string column, Storage expected, Storage found) {
  DbError e;
  e.kind = Kind::MismatchedType;
  e.column = std::move(column);
  e.expected = expected;
  e.found = found;
  return e;
}

DbError DbError::out_of_range(std::string column, std::string type) {
  DbError e;
  e.kind = Kind::OutOfRange;
  e.column = std::move(column);
  e.type = std::move(type);
  return e;
}

DbError DbError::of(Kind k) {
  DbError e;
  e.kind = k;
  return e;
}

namespace {

// SQLite's primary result codes for a busy and a locked database.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;

const char* storage_name(DbError::Storage s) {
  switch (s) {
    case DbError::Storage::Integer: return "INTEGER";
    case DbError::Storage::Real: return "REAL";
    case DbError::Storage::Text: return "TEXT";
    case DbError::Storage::Blob: return "BLOB";
    case DbError::Storage::Null: return "NULL";
  }
  return "NULL";
}

// The column as the decoder names it: the quoted name, quoted again.
std::string column_decode(std::string_view column, const std::string& source) {
  // The inner call puts quotes around the name and the outer call escapes them, so the column id
  // appears as "\"id\"".
  return "ColumnDecode { index: " + debug_quote(debug_quote(column)) + ", source: " + source + " }";
}

}  // namespace

bool DbError::busy() const {
  // A pool timeout carries no SQLite code, so it is answered before the code is looked at.
  if (kind == Kind::PoolTimedOut) return true;
  // Extended SQLite codes keep the primary code in the low byte. SQLITE_BUSY_SNAPSHOT is 517, and
  // 517 & 0xff is 5, so it counts as busy too.
  const int primary = code & 0xff;
  return kind == Kind::Sqlite && (primary == kSqliteBusy || primary == kSqliteLocked);
}

std::string DbError::debug() const {
  switch (kind) {
    case Kind::Sqlite:
      return "Database(SqliteError { code: " + std::to_string(code) + ", message: " + debug_quote(message) + " })";
    case Kind::RowNotFound: return "RowNotFound";
    case Kind::ColumnNotFound: return "ColumnNotFound(" + debug_quote(column) + ")";
    case Kind::UnexpectedNull: return column_decode(column, "UnexpectedNullError");
    case Kind::MismatchedType:
      return column_decode(column, debug_quote(std::string("mismatched types: expected ") + storage_name(expected) +
                                               ", found " + storage_name(found)));
    // The column name and the type are joined first and quoted together, so the result holds one
    // quoted sentence.
    case Kind::OutOfRange: return "Decode(" + debug_quote(column + " out of range for " + type) + ")";
    case Kind::PoolTimedOut: return "PoolTimedOut";
    case Kind::InsideTransaction: return "cascade delete started inside a transaction";
  }
  return "RowNotFound";
}

// ---- MigrationError ----

MigrationError MigrationError::of(Kind k, std::int64_t version) {
  MigrationError e;
  e.kind = k;
  e.version = version;
  return e;
}

MigrationError MigrationError::caused(Kind k, const Error& cause, std::int64_t version) {
  MigrationError e;
  e.kind = k;
  e.version = version;
  // The cause is copied to the heap and shared. An Error can itself hold a MigrationError, so
  // holding the cause by value would make the two types contain each other. Copies of this error
  // point to the same cause.
  e.cause = std::make_shared<const Error>(cause);
  return e;
}

std::string MigrationError::debug() const {
  // A database failure shows as the database's own form, anything else as the error's.
  const auto inner = [&] {
    if (!cause) return std::string();
    // Drops the outer DbQuery(...) wrapper, so a timed out pool reads
    // AcquireConnection(PoolTimedOut). A cause of another kind keeps its wrapper, and a missing
    // cause leaves the parentheses empty.
    if (const DbError* db = cause->db()) return db->debug();
    return cause->debug();
  };
  const std::string v = std::to_string(version);
  switch (kind) {
    case Kind::AcquireConnection: return "AcquireConnection(" + inner() + ")";
    case Kind::Dirty: return "Dirty(" + v + ")";
    case Kind::VersionMissing: return "VersionMissing(" + v + ")";
    case Kind::VersionMismatch: return "VersionMismatch(" + v + ")";
    // The version is printed here because the cause does not tell which migration failed.
    // AcquireConnection and Execute belong to no single migration and leave it out.
    case Kind::ExecuteMigration: return "ExecuteMigration(" + inner() + ", " + v + ")";
    case Kind::Execute: return "Execute(" + inner() + ")";
  }
  return "Execute()";
}

// ---- ImageError ----

ImageError ImageError::cannot_decode(std::string format) {
  ImageError e;
  e.kind = Kind::CannotDecode;
  e.format = std::move(format);
  return e;
}

ImageError ImageError::cannot_encode(std::string format) {
  ImageError e;
  e.kind = Kind::CannotEncode;
  e.format = std::move(format);
  return e;
}

ImageError ImageError::no_extension() {
  ImageError e;
  e.kind = Kind::NoExtension;
  return e;
}

ImageError ImageError::unknown_extension(std::string extension) {
  ImageError e;
  e.kind = Kind::UnknownExtension;
  // The format field holds the extension for this kind, and debug() reads it from there.
  e.format = std::move(extension);
  return e;
}

ImageError ImageError::decoding(std::string format, std::string reason) {
  ImageError e;
  e.kind = Kind::Decoding;
  e.format = std::move(format);
  e.reason = std::move(reason);
  return e;
}

ImageError ImageError::encoding(std::string format, std::string reason) {
  ImageError e;
  e.kind = Kind::Encoding;
  e.format = std::move(format);
  e.reason = std::move(reason);
  return e;
}

// The width and height are pixel counts, but the limit is in bytes of decoding memory, as the
// wording in debug() shows.
ImageError ImageError::too_many_pixels(std::uint64_t width, std::uint64_t height, std::uint64_t limit) {
  ImageError e;
  e.kind = Kind::TooManyPixels;
  e.width = width;
  e.height = height;
  e.limit = limit;
  return e;
}

ImageError ImageError::file_too_large(std::uint64_t limit) {
  ImageError e;
  e.kind = Kind::FileTooLarge;
  e.limit = limit;
  return e;
}

ImageError ImageError::io_error(IoKind k) {
  ImageError e;
  e.kind = Kind::Io;
  e.io = k;
  return e;
}

std::string ImageError::debug() const {
  // Several kinds share one outer name: four print as Unsupported and two as Limits. The sentence
  // inside tells them apart, so code that must distinguish them should compare kind, not this
  // text.
  const auto quoted = [](const std::string& what, const std::string& text) {
    return what + "(" + debug_quote(text) + ")";
  };
  switch (kind) {
    case Kind::CannotDecode: return quoted("Unsupported", format + " images cannot be decoded");
    case Kind::CannotEncode: return quoted("Unsupported", format + " images cannot be encoded");
    case Kind::NoExtension: return quoted("Unsupported", "the file name has no extension, so it names no image format");
    // The quotes around the extension are escaped by debug_quote(), which gives Unsupported("the
    // extension \"xyz\" names no image format").
    case Kind::UnknownExtension: return quoted("Unsupported", "the extension \"" + format + "\" names no image format");
    case Kind::Decoding: return "Decoding(" + format + ", " + debug_quote(reason) + ")";
    case Kind::Encoding: return "Encoding(" + format + ", " + debug_quote(reason) + ")";
    case Kind::TooManyPixels:
      return quoted("Limits", "a " + std::to_string(width) + "x" + std::to_string(height) +
                                  " image exceeds the decoding memory limit of " + std::to_string(limit) + " bytes");
    case Kind::FileTooLarge:
      return quoted("Limits", "the file is larger than the " + std::to_string(limit) + " bytes an image may have");
    case Kind::Io: return "IoError(" + std::string(io_kind_name(io)) + ")";
  }
  return "Decoding";
}

// ---- HttpError, ShellError ----

std::string HttpError::debug() const {
  // The address carries the search words: a long one is cut.
  return std::string("HttpError { kind: ") + (kind == Kind::Body ? "Body" : "Request") +
         ", url: " + debug_quote(excerpt(url)) + ", message: " + debug_quote(message) + " }";
}

// The channel number is optional; without one, debug() prints the bare name with no braces.
ShellError ShellError::channel_closed(std::optional<std::uint64_t> channel) {
  ShellError e;
  e.kind = Kind::ChannelClosed;
  e.channel = channel;
  return e;
}

std::string ShellError::debug() const {
  if (!channel) return "ChannelClosed";
  return "ChannelClosed { id: " + std::to_string(*channel) + " }";
}

// ---- Error ----

Error::Error(Kind kind) : kind_(kind) {}
// These constructors set the kind from the payload's type, so the two agree. Building from a bare
// Kind leaves the payload empty, and the readers below must cope with that even for kinds that
// normally carry one.
Error::Error(OllamaError e) : kind_(Kind::Api), payload_(std::move(e)) {}
Error::Error(SettingsError e) : kind_(Kind::Settings), payload_(std::move(e)) {}
Error::Error(DbError e) : kind_(Kind::DbQuery), payload_(std::move(e)) {}
Error::Error(MigrationError e) : kind_(Kind::Migration), payload_(std::move(e)) {}
Error::Error(ImageError e) : kind_(Kind::Image), payload_(std::move(e)) {}
Error::Error(HttpError e) : kind_(Kind::Http), payload_(std::move(e)) {}
Error::Error(ShellError e) : kind_(Kind::Shell), payload_(std::move(e)) {}

// Starts from the bare kind and then fills the payload, since the constructors above take only the
// error structs.
Error Error::io(IoKind k) {
  Error e(Kind::Io);
  e.payload_ = k;
  return e;
}

Error Error::url(UrlErrorKind k) {
  Error e(Kind::Url);
  e.payload_ = k;
  return e;
}

// A static factory that shares its name with the const member message(), which takes no argument
// and returns the display text.
Error Error::message(std::string text) {
  Error e(Kind::Message);
  e.payload_ = std::move(text);
  return e;
}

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

// Payload text can come from outside the program and hold broken byte sequences. The repair is
// done at this one place, so callers that need valid UTF-8 should use message() rather than
// text().
std::string Error::message() const { return make_valid_utf8(text()); }

namespace {

// The payload's debug form; empty for a variant without payload.
struct PayloadDebug {
  std::string operator()(std::monostate) const { return {}; }
  // Accepts the payload structs that have a debug() method. For the enums and the string, the
  // plain overloads match equally well and win over the template. A new payload type needs either
  // a debug() method or an overload here, otherwise std::visit does not compile.
  template <class Inner>
  std::string operator()(const Inner& e) const {
    return e.debug();
  }
  std::string operator()(IoKind k) const { return std::string(io_kind_name(k)); }
  std::string operator()(UrlErrorKind k) const { return std::string(url_error_kind_name(k)); }
  std::string operator()(const std::string& text) const { return debug_quote(text); }
};

}  // namespace

std::string Error::text() const {
  switch (kind_) {
    case Kind::AccessDenied: return "Access denied";
    case Kind::Api: {
      static const OllamaError kNone;
      // An Error built from Kind::Api alone has no OllamaError, so a default one stands in and the
      // pointer is never dereferenced when null.
      const OllamaError& o = ollama() ? *ollama() : kNone;
      switch (o.kind) {
        case OllamaError::Kind::ClientCreation:
          return "Failed to connect to the Ollama server at " +
                 (o.url.empty() ? std::string("unknown address") : o.url) + ". Is the Ollama server running?";
        case OllamaError::Kind::ConnectionLost: return "The connection to the Ollama server at " + o.url + " was lost.";
        case OllamaError::Kind::EndedEarly: return "The Ollama server ended the answer before it was complete.";
        case OllamaError::Kind::TimedOut:
          return "The Ollama server at " + o.url + " did not answer within " + seconds_text(o.millis) + " seconds.";
        case OllamaError::Kind::ReplyStatus:
          return "The Ollama server answered with HTTP status " + std::to_string(o.status) + ".";
        // Kinds without a sentence of their own show their debug form, for example "NoCallback" or
        // "ErrorStatus(500)".
        default: return o.debug();
      }
    }
    case Kind::NoConnection: return "Corvala is not connected to the app database.";
    case Kind::NoDataPath: return "No data path";
    case Kind::StaticSync: return "Static syncing failed";
    case Kind::ChanSend: return "Error occurred during channel sending.";
    case Kind::NotExists: return "Not exists";
    case Kind::InvalidRole: return "Invalid prompt role";
    case Kind::ChatHalted: return "Chat stopped by user";
    case Kind::HtmlParse: return "HTML parsing failure";
    case Kind::DbQuery:
    case Kind::Io:
    case Kind::Settings:
    case Kind::Shell:
    case Kind::Migration:
    case Kind::Image:
    case Kind::Http:
    // Gives the payload without the kind's name: Error::url(EmptyHost) reads "EmptyHost" here and
    // "Url(EmptyHost)" in debug(). With an empty payload the result is an empty string.
    case Kind::Url: return std::visit(PayloadDebug{}, payload_);
    case Kind::Message: {
      // A Message error built from the bare kind holds no string, which get_if reports as null.
      // The text is returned unquoted, while debug() quotes it.
      const std::string* t = std::get_if<std::string>(&payload_);
      return t ? *t : std::string();
    }
  }
  return {};
}

std::string Error::debug() const {
  std::string name(error_kind_name(kind_));
  // Tests the payload rather than the kind, so an error without one prints no empty parentheses.
  if (std::holds_alternative<std::monostate>(payload_)) return name;
  return name + "(" + std::visit(PayloadDebug{}, payload_) + ")";
}

const char* Error::what() const noexcept {
  try {
    // The text is stored in the object because what() returns a bare pointer. That pointer stays
    // valid until the next what() call on this object or its end.
    what_ = message();
  } catch (...) {
    // Building the text allocates and may throw. An exception leaving a noexcept function would
    // end the program, so a fixed literal is returned instead.
    return "error";
  }
  return what_.c_str();
}

// Yields a quoted JSON string, not an object. dump() throws on invalid UTF-8 by default, so this
// relies on the repair done in message().
std::string error_to_json(const Error& e) { return nlohmann::json(e.message()).dump(); }

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace corvala
