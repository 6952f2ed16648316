// The back end's one error type, the kinds of failure it carries, and their texts for the
// interface. Every text is rendered here, from the fields of its kind.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/io_kind.h"

namespace corvala {

class Error;

// Kinds of a URL parse failure, shown by name only.
enum class UrlErrorKind : std::uint8_t {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  SetHostOnCannotBeABaseUrl,
  Overflow,
};

std::string_view url_error_kind_name(UrlErrorKind kind);

// Failures of the Ollama client.
struct OllamaError {
  enum class Kind : std::uint8_t {
    ClientCreation,
    EmptyResponse,
    ErrorStatus,
    Event,
    NoCallback,
    NotExists,
    StreamingOff,
    UrlParsing,
    JsonDecoding,
    // A streamed reply whose connection broke after it began.
    ConnectionLost,
    // A streamed answer whose body ended without its final object.
    EndedEarly,
    // A connection that was made, but whose reply did not come within the time-out.
    TimedOut,
    // A streamed reply with an error status and no answer, nor an error text, in its body.
    ReplyStatus,
  };
  Kind kind = Kind::ClientCreation;
  // ClientCreation: the request's URL when the failure happened before a reply (empty: none);
  // ConnectionLost, TimedOut: the request's URL.
  std::string url;
  // ClientCreation, ConnectionLost: the transport's description; JsonDecoding: the JSON
  // reader's debug form.
  std::string detail;
  std::uint16_t status = 0;                         // ErrorStatus, ReplyStatus
  UrlErrorKind url_kind = UrlErrorKind::EmptyHost;  // UrlParsing
  std::uint64_t millis = 0;                         // TimedOut: the time allowed

  static OllamaError client_creation(std::string url, std::string detail);
  // A whole reply whose body is no record: ClientCreation without URL, naming the JSON reader's
  // debug form.
  static OllamaError body_decoding(std::string json_debug);
  static OllamaError connection_lost(std::string url, std::string detail);
  static OllamaError timed_out(std::string url, std::uint64_t millis);
  static OllamaError reply_status(std::uint16_t code);
  static OllamaError error_status(std::uint16_t code);
  static OllamaError json_decoding(std::string json_debug);
  static OllamaError url_parsing(UrlErrorKind k);
  static OllamaError of(Kind k);

  std::string debug() const;
};

// Failures of the settings file.
struct SettingsError {
  enum class Kind : std::uint8_t { Io, NoValidConfigPath, Sync, TomlEncoding, TomlParsing };
  Kind kind = Kind::Io;
  IoKind io = IoKind::Other;  // Io
  std::string message;        // TomlEncoding / TomlParsing: what the TOML reader or writer said

  static SettingsError io_error(IoKind k);
  static SettingsError toml_encoding(std::string message);
  static SettingsError toml_parsing(std::string message);
  static SettingsError of(Kind k);

  std::string debug() const;
};

// Failures of the database: SQLite's own, the pool's, and the reading of rows.
struct DbError {
  enum class Kind : std::uint8_t {
    Sqlite,             // a statement, the connection or the file failed
    RowNotFound,        // a statement that must give a row gave none
    ColumnNotFound,     // a result has no column of that name
    UnexpectedNull,     // a required column is NULL
    MismatchedType,     // a column holds a value of another storage class
    OutOfRange,         // a value does not fit its field
    PoolTimedOut,       // no connection was free in time
    InsideTransaction,  // a cascade delete was started inside a transaction
  };
  // SQLite's storage classes.
  enum class Storage : std::uint8_t { Integer, Real, Text, Blob, Null };

  Kind kind = Kind::Sqlite;
  int code = 0;         // Sqlite: the extended result code
  std::string message;  // Sqlite: SQLite's text
  std::string column;   // ColumnNotFound, UnexpectedNull, MismatchedType, OutOfRange
  std::string type;     // OutOfRange: the field's type ("INT4")
  Storage expected = Storage::Null, found = Storage::Null;  // MismatchedType

  static DbError sqlite(int code, std::string message);
  static DbError column_not_found(std::string column);
  static DbError unexpected_null(std::string column);
  static DbError mismatched_type(std::string column, Storage expected, Storage found);
  static DbError out_of_range(std::string column, std::string type);
  static DbError of(Kind k);

  // The database was busy or locked, or no connection was free in time: trying again later
  // may succeed.
  bool busy() const;
  std::string debug() const;
};

// Failures of the schema migrations.
struct MigrationError {
  enum class Kind : std::uint8_t {
    AcquireConnection,  // no connection for the run
    Dirty,              // a migration is recorded as failed
    VersionMissing,     // an applied migration is not among the program's
    VersionMismatch,    // an applied migration's checksum differs
    ExecuteMigration,   // a migration's statements failed
    Execute,            // the bookkeeping failed
  };
  Kind kind = Kind::Execute;
  std::int64_t version = 0;            // Dirty, VersionMissing, VersionMismatch, ExecuteMigration
  std::shared_ptr<const Error> cause;  // AcquireConnection, ExecuteMigration, Execute

  static MigrationError of(Kind k, std::int64_t version);
  static MigrationError caused(Kind k, const Error& cause, std::int64_t version = 0);

  std::string debug() const;
};

// Failures of reading, decoding, encoding and storing images.
struct ImageError {
  enum class Kind : std::uint8_t {
    CannotDecode,      // a format the program reads no images of
    CannotEncode,      // a format the program writes no images of
    NoExtension,       // a file name without extension names no format
    UnknownExtension,  // an extension that names no format
    Decoding,          // the bytes are no image of the format
    Encoding,          // the image cannot be written in the format
    TooManyPixels,     // the decoded pixels would exceed the memory limit
    FileTooLarge,      // the file is larger than an image may be
    Io,                // the stored file could not be written
  };
  Kind kind = Kind::Decoding;
  std::string format;                   // CannotDecode, CannotEncode, Decoding, Encoding: the format's name;
                                        // UnknownExtension: the extension
  std::string reason;                   // Decoding, Encoding
  std::uint64_t width = 0, height = 0;  // TooManyPixels
  std::uint64_t limit = 0;              // TooManyPixels, FileTooLarge: bytes
  IoKind io = IoKind::Other;            // Io

  static ImageError cannot_decode(std::string format);
  static ImageError cannot_encode(std::string format);
  static ImageError no_extension();
  static ImageError unknown_extension(std::string extension);
  static ImageError decoding(std::string format, std::string reason);
  static ImageError encoding(std::string format, std::string reason);
  static ImageError too_many_pixels(std::uint64_t width, std::uint64_t height, std::uint64_t limit);
  static ImageError file_too_large(std::uint64_t limit);
  static ImageError io_error(IoKind k);

  std::string debug() const;
};

// Failures of the shared web client.
struct HttpError {
  enum class Kind : std::uint8_t {
    Request,  // no reply: the request could not be made or sent
    Body,     // the reply's body could not be read
  };
  Kind kind = Kind::Request;
  std::string url;  // without user information
  std::string message;

  std::string debug() const;
};

// Failures of the shell's side of a call.
struct ShellError {
  enum class Kind : std::uint8_t { ChannelClosed };
  Kind kind = Kind::ChannelClosed;
  std::optional<std::uint64_t> channel;  // ChannelClosed: the channel's id, when known

  static ShellError channel_closed(std::optional<std::uint64_t> channel);

  std::string debug() const;
};

class Error : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    AccessDenied,
    Api,
    DbQuery,
    Io,
    NoConnection,
    NoDataPath,
    Settings,
    StaticSync,
    Shell,
    Migration,
    ChanSend,
    NotExists,
    InvalidRole,
    Image,
    Message,
    ChatHalted,
    Http,
    HtmlParse,
    Url,
  };

  explicit Error(Kind kind);
  // Each inner kind becomes its variant (Api, Settings, DbQuery, Migration, Image, Http, Shell).
  Error(OllamaError e);     // NOLINT(google-explicit-constructor)
  Error(SettingsError e);   // NOLINT(google-explicit-constructor)
  Error(DbError e);         // NOLINT(google-explicit-constructor)
  Error(MigrationError e);  // NOLINT(google-explicit-constructor)
  Error(ImageError e);      // NOLINT(google-explicit-constructor)
  Error(HttpError e);       // NOLINT(google-explicit-constructor)
  Error(ShellError e);      // NOLINT(google-explicit-constructor)

  static Error io(IoKind k);
  static Error io_errno(int err) { return io(io_kind_from_errno(err)); }
  static Error url(UrlErrorKind k);
  static Error message(std::string text);

  Kind kind() const { return kind_; }
  const OllamaError* ollama() const { return std::get_if<OllamaError>(&payload_); }
  const SettingsError* settings() const { return std::get_if<SettingsError>(&payload_); }
  const DbError* db() const { return std::get_if<DbError>(&payload_); }
  const ImageError* image() const { return std::get_if<ImageError>(&payload_); }
  bool db_busy() const { return db() && db()->busy(); }

  // The display text that a failing command shows the interface; always valid UTF-8 (bytes
  // that are not are replaced).
  std::string message() const;
  // The variant's name, then its payload's debug form in parentheses.
  std::string debug() const;

  const char* what() const noexcept override;

 private:
  std::string text() const;

  Kind kind_;
  std::variant<std::monostate, OllamaError, SettingsError, DbError, MigrationError, ImageError, HttpError, ShellError,
               IoKind, UrlErrorKind, std::string>
      payload_;
  mutable std::string what_;
};

std::string_view error_kind_name(Error::Kind kind);

// The JSON text of a rejected command: a JSON string holding the display text.
std::string error_to_json(const Error& e);

// The rejection of a call to a name that no command and no plug-in has.
std::string command_not_found(std::string_view name);

// Debug form of a text: in double quotes, with `"` and `\` escaped by a backslash, newline,
// return, tab and NUL as \n \r \t \0, and every other control character as \u{<hex>}.
std::string debug_quote(std::string_view text);

}  // namespace corvala
