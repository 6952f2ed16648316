// The back end's one error type and its texts for the interface.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace corvala {

// Kinds of an I/O failure, shown by name only.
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
IoKind io_kind_from_error_code(const std::error_code& ec);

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
  // ClientCreation: the transport's description; JsonDecoding: the JSON reader's debug form.
  std::string detail;
  std::uint16_t status = 0;               // ErrorStatus, ReplyStatus
  UrlErrorKind url_kind = UrlErrorKind::EmptyHost;  // UrlParsing
  std::uint64_t millis = 0;               // TimedOut: the time allowed

  static OllamaError client_creation(std::string url, std::string detail);
  static OllamaError connection_lost(std::string url, std::string detail);
  static OllamaError timed_out(std::string url, std::uint64_t millis);
  static OllamaError reply_status(std::uint16_t code);
  static OllamaError error_status(std::uint16_t code);
  static OllamaError json_decoding(std::string detail);
  static OllamaError url_parsing(UrlErrorKind k);
  static OllamaError of(Kind k);

  std::string debug() const;
};

// Failures of the settings file.
struct SettingsError {
  enum class Kind : std::uint8_t { Io, NoValidConfigPath, Sync, TomlEncoding, TomlParsing };
  Kind kind = Kind::Io;
  IoKind io = IoKind::Other;  // Io
  std::string detail;         // TomlEncoding / TomlParsing: the TOML error's debug form

  static SettingsError io_error(IoKind k);
  static SettingsError of(Kind k, std::string detail = {});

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
  Error(Kind kind, std::string detail);
  Error(OllamaError e);    // NOLINT(google-explicit-constructor): an OllamaError becomes Api
  Error(SettingsError e);  // NOLINT(google-explicit-constructor): a SettingsError becomes Settings

  static Error io(IoKind k);
  static Error io_errno(int err) { return io(io_kind_from_errno(err)); }
  // `busy`: the database was busy or locked, or no connection was free in time; trying again
  // later may succeed.
  static Error db(std::string debug_form, bool busy = false);
  static Error migration(std::string debug_form);
  static Error shell(std::string debug_form);
  static Error image(std::string debug_form);
  static Error http(std::string debug_form);
  static Error url(UrlErrorKind k);
  static Error message(std::string text);

  Kind kind() const { return kind_; }
  const OllamaError* ollama() const { return kind_ == Kind::Api ? &ollama_ : nullptr; }
  const SettingsError* settings() const { return kind_ == Kind::Settings ? &settings_ : nullptr; }
  IoKind io_kind() const { return io_; }
  UrlErrorKind url_kind() const { return url_; }
  const std::string& detail() const { return detail_; }
  bool db_busy() const { return kind_ == Kind::DbQuery && busy_; }

  // The display text that a failing command shows the interface; always valid UTF-8 (bytes
  // that are not are replaced).
  std::string message() const;
  // The variant's name, then its payload's debug form in parentheses.
  std::string debug() const;

  const char* what() const noexcept override;

 private:
  std::string text() const;

  Kind kind_;
  OllamaError ollama_;
  SettingsError settings_;
  IoKind io_ = IoKind::Other;
  UrlErrorKind url_ = UrlErrorKind::EmptyHost;
  std::string detail_;
  bool busy_ = false;
  mutable std::string what_;
};

std::string_view error_kind_name(Error::Kind kind);

// The display text of an error.
inline std::string error_message(const Error& e) { return e.message(); }
// The JSON text of a rejected command: a JSON string holding the display text.
std::string error_to_json(const Error& e);

// Debug form of a text: quoted with Rust-style escapes.
std::string debug_quote(std::string_view text);

}  // namespace corvala
