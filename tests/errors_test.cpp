/*
 * Pins how one error type presents itself: the message text, the debug form, the JSON form, and
 * two classifications, db_busy for errors and io_kind_from_errno for system codes. An inner error,
 * such as one from the database or the image code, is wrapped in an Error; its debug form puts the
 * variant's name round the inner form, while its message is either a sentence of its own or that
 * inner form unwrapped. The tests work on plain values and need no order. They share only two
 * constant SQLite errors, used in both the table and the test for busy databases.
 */
#include <gtest/gtest.h>

#include "errors/error.h"

namespace corvala {
namespace {

// One row per rendering: the error, the text the interface gets, and the debug form. Every
// variant and every kind of every inner error is here; the texts are what callers and stored
// reports rely on, byte for byte.
struct Rendering {
  // Held by value, so a row owns its error, while the two expected strings are literals that live
  // as long as the program.
  Error error;
  // Expected from both message() and what(). An inner error without a sentence of its own shows
  // its inner form: status 404 from error_status reads ErrorStatus(404) here and
  // Api(ErrorStatus(404)) in the debug column.
  const char* text;
  // Strings inside are quoted and escaped, and each level of quoting adds another escape. A column
  // named model is quoted once for ColumnNotFound, but in ColumnDecode the index is already a
  // quoted name and gets quoted again.
  const char* debug;
};

// Result code 6 is SQLITE_LOCKED, one of the codes that count as busy. The error is constant, so
// sharing it between tests cannot let one affect the other.
const Error kSqliteLocked(DbError::sqlite(6, "database table is locked"));
// The quotes round x are there on purpose: once this error sits inside a migration error, they
// must come out escaped in the message field.
const Error kSqliteSyntax(DbError::sqlite(1, "near \"x\": syntax error"));

// Some factories do more than store their input. body_decoding yields a ClientCreation error with
// a fixed prefix and no address, so its text names an unknown address, and an empty url is left
// out of the debug form altogether. timed_out takes milliseconds: 60000 reads "60 seconds" and 250
// reads "0.25 seconds" in the message, while the debug form keeps 60000ms and 250ms. error_status
// and reply_status both carry a status number but render differently, so they cannot be swapped.
TEST(ErrorText, EveryKindRendersItsTextAndDebugForm) {
  // Details that are easily lost in a change: ExecuteMigration puts the migration's number after
  // the cause, so 3 ends the form as ", 3)", while Execute shows its cause alone.
  // UnexpectedNullError is a bare name, but a type mismatch is a quoted sentence. A closed channel
  // without an id loses its braces too, leaving just ChannelClosed. Image formats stay unquoted in
  // Decoding and Encoding, although the reason beside them is quoted. A new kind needs a row here,
  // since nothing in the loop notices one that is absent.
  const Rendering cases[] = {
      // Variants without payload.
      {Error(Error::Kind::AccessDenied), "Access denied", "AccessDenied"},
      {Error(Error::Kind::NoConnection), "Corvala is not connected to the app database.", "NoConnection"},
      {Error(Error::Kind::NoDataPath), "No data path", "NoDataPath"},
      {Error(Error::Kind::StaticSync), "Static syncing failed", "StaticSync"},
      {Error(Error::Kind::ChanSend), "Error occurred during channel sending.", "ChanSend"},
      {Error(Error::Kind::NotExists), "Not exists", "NotExists"},
      {Error(Error::Kind::InvalidRole), "Invalid prompt role", "InvalidRole"},
      {Error(Error::Kind::ChatHalted), "Chat stopped by user", "ChatHalted"},
      {Error(Error::Kind::HtmlParse), "HTML parsing failure", "HtmlParse"},
      // Plain payloads.
      {Error::message("Image too large"), "Image too large", "Message(\"Image too large\")"},
      {Error::message(""), "", "Message(\"\")"},
      {Error::message("x"), "x", "Message(\"x\")"},
      {Error::io(IoKind::NotFound), "NotFound", "Io(NotFound)"},
      {Error::io(IoKind::PermissionDenied), "PermissionDenied", "Io(PermissionDenied)"},
      {Error::url(UrlErrorKind::RelativeUrlWithoutBase), "RelativeUrlWithoutBase", "Url(RelativeUrlWithoutBase)"},
      // The Ollama client.
      {Error(OllamaError::client_creation("http://127.0.0.1:11434/api/tags", "Connection refused")),
       "Failed to connect to the Ollama server at http://127.0.0.1:11434/api/tags. Is the Ollama server running?",
       "Api(ClientCreation(HttpError { url: \"http://127.0.0.1:11434/api/tags\", message: \"Connection refused\" }))"},
      {Error(OllamaError::client_creation("", "body")),
       "Failed to connect to the Ollama server at unknown address. Is the Ollama server running?",
       "Api(ClientCreation(HttpError { message: \"body\" }))"},
      {Error(OllamaError::body_decoding("Error(\"EOF while parsing a value\", line: 1, column: 0)")),
       "Failed to connect to the Ollama server at unknown address. Is the Ollama server running?",
       "Api(ClientCreation(HttpError { message: \"error decoding response body: Error(\\\"EOF while parsing a "
       "value\\\", "
       "line: 1, column: 0)\" }))"},
      {Error(OllamaError::of(OllamaError::Kind::EmptyResponse)), "EmptyResponse", "Api(EmptyResponse)"},
      {Error(OllamaError::error_status(500)), "ErrorStatus(500)", "Api(ErrorStatus(500))"},
      {Error(OllamaError::error_status(404)), "ErrorStatus(404)", "Api(ErrorStatus(404))"},
      {Error(OllamaError::of(OllamaError::Kind::Event)), "Event", "Api(Event)"},
      {Error(OllamaError::of(OllamaError::Kind::NoCallback)), "NoCallback", "Api(NoCallback)"},
      {Error(OllamaError::of(OllamaError::Kind::NotExists)), "NotExists", "Api(NotExists)"},
      {Error(OllamaError::of(OllamaError::Kind::StreamingOff)), "StreamingOff", "Api(StreamingOff)"},
      {Error(OllamaError::url_parsing(UrlErrorKind::RelativeUrlWithoutBase)), "UrlParsing(RelativeUrlWithoutBase)",
       "Api(UrlParsing(RelativeUrlWithoutBase))"},
      {Error(OllamaError::json_decoding("Error(\"missing field `model`\", line: 0, column: 0)")),
       "JsonDecoding(Error(\"missing field `model`\", line: 0, column: 0))",
       "Api(JsonDecoding(Error(\"missing field `model`\", line: 0, column: 0)))"},
      {Error(OllamaError::connection_lost("http://h:1/api/chat", "Connection reset by peer")),
       "The connection to the Ollama server at http://h:1/api/chat was lost.",
       "Api(ConnectionLost(HttpError { url: \"http://h:1/api/chat\", message: \"Connection reset by peer\" }))"},
      {Error(OllamaError::of(OllamaError::Kind::EndedEarly)),
       "The Ollama server ended the answer before it was complete.", "Api(EndedEarly)"},
      {Error(OllamaError::timed_out("http://h:1/api/tags", 60'000)),
       "The Ollama server at http://h:1/api/tags did not answer within 60 seconds.",
       "Api(TimedOut(\"http://h:1/api/tags\", 60000ms))"},
      {Error(OllamaError::timed_out("http://h:1/api/tags", 250)),
       "The Ollama server at http://h:1/api/tags did not answer within 0.25 seconds.",
       "Api(TimedOut(\"http://h:1/api/tags\", 250ms))"},
      {Error(OllamaError::reply_status(502)), "The Ollama server answered with HTTP status 502.",
       "Api(ReplyStatus(502))"},
      // The settings file.
      {Error(SettingsError::io_error(IoKind::PermissionDenied)), "Io(PermissionDenied)",
       "Settings(Io(PermissionDenied))"},
      {Error(SettingsError::of(SettingsError::Kind::NoValidConfigPath)), "NoValidConfigPath",
       "Settings(NoValidConfigPath)"},
      {Error(SettingsError::of(SettingsError::Kind::Sync)), "Sync", "Settings(Sync)"},
      {Error(SettingsError::toml_parsing("expected a value at line 2, column 7")),
       "TomlParsing(TomlError { message: \"expected a value at line 2, column 7\" })",
       "Settings(TomlParsing(TomlError { message: \"expected a value at line 2, column 7\" }))"},
      {Error(SettingsError::toml_encoding("a float that TOML cannot hold")),
       "TomlEncoding(TomlError { message: \"a float that TOML cannot hold\" })",
       "Settings(TomlEncoding(TomlError { message: \"a float that TOML cannot hold\" }))"},
      // The database.
      {kSqliteLocked, "Database(SqliteError { code: 6, message: \"database table is locked\" })",
       "DbQuery(Database(SqliteError { code: 6, message: \"database table is locked\" }))"},
      {Error(DbError::of(DbError::Kind::RowNotFound)), "RowNotFound", "DbQuery(RowNotFound)"},
      {Error(DbError::column_not_found("model")), "ColumnNotFound(\"model\")", "DbQuery(ColumnNotFound(\"model\"))"},
      {Error(DbError::unexpected_null("model")),
       "ColumnDecode { index: \"\\\"model\\\"\", source: UnexpectedNullError }",
       "DbQuery(ColumnDecode { index: \"\\\"model\\\"\", source: UnexpectedNullError })"},
      {Error(DbError::mismatched_type("id", DbError::Storage::Integer, DbError::Storage::Text)),
       "ColumnDecode { index: \"\\\"id\\\"\", source: \"mismatched types: expected INTEGER, found TEXT\" }",
       "DbQuery(ColumnDecode { index: \"\\\"id\\\"\", source: \"mismatched types: expected INTEGER, found TEXT\" })"},
      {Error(DbError::mismatched_type("c", DbError::Storage::Blob, DbError::Storage::Real)),
       "ColumnDecode { index: \"\\\"c\\\"\", source: \"mismatched types: expected BLOB, found REAL\" }",
       "DbQuery(ColumnDecode { index: \"\\\"c\\\"\", source: \"mismatched types: expected BLOB, found REAL\" })"},
      {Error(DbError::out_of_range("image_count", "INT4")), "Decode(\"image_count out of range for INT4\")",
       "DbQuery(Decode(\"image_count out of range for INT4\"))"},
      {Error(DbError::of(DbError::Kind::PoolTimedOut)), "PoolTimedOut", "DbQuery(PoolTimedOut)"},
      {Error(DbError::of(DbError::Kind::InsideTransaction)), "cascade delete started inside a transaction",
       "DbQuery(cascade delete started inside a transaction)"},
      // The migrations: a database cause shows in its own form, any other as the error's.
      {Error(MigrationError::caused(MigrationError::Kind::AcquireConnection,
                                    Error(DbError::of(DbError::Kind::PoolTimedOut)))),
       "AcquireConnection(PoolTimedOut)", "Migration(AcquireConnection(PoolTimedOut))"},
      {Error(MigrationError::of(MigrationError::Kind::Dirty, 1)), "Dirty(1)", "Migration(Dirty(1))"},
      {Error(MigrationError::of(MigrationError::Kind::VersionMissing, 20990101000000)),
       "VersionMissing(20990101000000)", "Migration(VersionMissing(20990101000000))"},
      {Error(MigrationError::of(MigrationError::Kind::VersionMismatch, 20250115071037)),
       "VersionMismatch(20250115071037)", "Migration(VersionMismatch(20250115071037))"},
      {Error(MigrationError::caused(MigrationError::Kind::ExecuteMigration, kSqliteSyntax, 3)),
       "ExecuteMigration(Database(SqliteError { code: 1, message: \"near \\\"x\\\": syntax error\" }), 3)",
       "Migration(ExecuteMigration(Database(SqliteError { code: 1, message: \"near \\\"x\\\": syntax error\" }), 3))"},
      {Error(MigrationError::caused(MigrationError::Kind::Execute, Error::io(IoKind::StorageFull))),
       "Execute(Io(StorageFull))", "Migration(Execute(Io(StorageFull)))"},
      // Images.
      {Error(ImageError::cannot_decode("Avif")), "Unsupported(\"Avif images cannot be decoded\")",
       "Image(Unsupported(\"Avif images cannot be decoded\"))"},
      {Error(ImageError::cannot_encode("Dds")), "Unsupported(\"Dds images cannot be encoded\")",
       "Image(Unsupported(\"Dds images cannot be encoded\"))"},
      {Error(ImageError::no_extension()),
       "Unsupported(\"the file name has no extension, so it names no image format\")",
       "Image(Unsupported(\"the file name has no extension, so it names no image format\"))"},
      {Error(ImageError::unknown_extension("txt")), "Unsupported(\"the extension \\\"txt\\\" names no image format\")",
       "Image(Unsupported(\"the extension \\\"txt\\\" names no image format\"))"},
      {Error(ImageError::decoding("Qoi", "image data too short for its declared size")),
       "Decoding(Qoi, \"image data too short for its declared size\")",
       "Image(Decoding(Qoi, \"image data too short for its declared size\"))"},
      {Error(ImageError::encoding("Ico", "an icon is at most 256 pixels wide")),
       "Encoding(Ico, \"an icon is at most 256 pixels wide\")",
       "Image(Encoding(Ico, \"an icon is at most 256 pixels wide\"))"},
      {Error(ImageError::too_many_pixels(11000, 11000, 536870912)),
       "Limits(\"a 11000x11000 image exceeds the decoding memory limit of 536870912 bytes\")",
       "Image(Limits(\"a 11000x11000 image exceeds the decoding memory limit of 536870912 bytes\"))"},
      {Error(ImageError::file_too_large(67108864)),
       "Limits(\"the file is larger than the 67108864 bytes an image may have\")",
       "Image(Limits(\"the file is larger than the 67108864 bytes an image may have\"))"},
      {Error(ImageError::io_error(IoKind::StorageFull)), "IoError(StorageFull)", "Image(IoError(StorageFull))"},
      // The web client and the shell.
      {Error(HttpError{HttpError::Kind::Request, "https://ollama.com/search?q=x", "Could not resolve host"}),
       "HttpError { kind: Request, url: \"https://ollama.com/search?q=x\", message: \"Could not resolve host\" }",
       "Http(HttpError { kind: Request, url: \"https://ollama.com/search?q=x\", message: \"Could not resolve host\" "
       "})"},
      {Error(HttpError{HttpError::Kind::Body, "https://ollama.com/search?q=x", "Failure when receiving data"}),
       "HttpError { kind: Body, url: \"https://ollama.com/search?q=x\", message: \"Failure when receiving data\" }",
       "Http(HttpError { kind: Body, url: \"https://ollama.com/search?q=x\", message: \"Failure when receiving data\" "
       "})"},
      {Error(ShellError::channel_closed(7)), "ChannelClosed { id: 7 }", "Shell(ChannelClosed { id: 7 })"},
      {Error(ShellError::channel_closed(std::nullopt)), "ChannelClosed", "Shell(ChannelClosed)"},
  };
  for (const auto& c : cases) {
    // The debug form is printed on a mismatch because it names the variant, which the message text
    // often does not.
    EXPECT_EQ(c.error.message(), c.text) << c.error.debug();
    EXPECT_EQ(c.error.debug(), c.debug);
    // Compares characters. EXPECT_EQ on two C strings would compare their addresses and fail even
    // for equal text.
    EXPECT_STREQ(c.error.what(), c.text);
  }
}

TEST(ErrorText, ALongAddressIsQuotedOnlyInPart) {
  // One repeated ASCII letter, so any cut falls between characters and the place of the cut does
  // not matter to the checks below.
  const std::string words(100'000, 'w');
  const Error e(HttpError{HttpError::Kind::Request, "https://ollama.com/search?q=" + words, "URL rejected"});
  const std::string text = e.message();
  // The bound is on the complete text, so it also holds for the fixed words round the address.
  EXPECT_LT(text.size(), 400u);
  // A search from the end limited to position 0 succeeds only if the text starts with this. The 28
  // characters before the words must survive, so a reader still sees which address was asked.
  EXPECT_EQ(text.rfind("HttpError { kind: Request, url: \"https://ollama.com/search?q=www", 0), 0u) << text;
  // The ellipsis stands inside the closing quote and the cause follows in full. Cutting the
  // finished text at its end instead of the address would lose the cause and fail here.
  EXPECT_NE(text.find("w\u2026\", message: \"URL rejected\" }"), std::string::npos) << text;
}

// db_busy separates failures that may pass on a second attempt from those that would simply
// repeat. A wrong true makes a caller retry in vain; a wrong false gives up on a lock that would
// soon be free.
TEST(ErrorText, BusyDatabasesAreWorthAnotherTry) {
  EXPECT_TRUE(kSqliteLocked.db_busy());
  // SQLite's extended codes keep the primary code in the low byte: 5 | (2 << 8) is 517, and 517 &
  // 0xFF is 5, SQLITE_BUSY. Comparing the full number with 5 would miss it.
  EXPECT_TRUE(Error(DbError::sqlite(5 | (2 << 8), "database is locked")).db_busy());  // SQLITE_BUSY_SNAPSHOT
  // A pool timeout carries no SQLite code, so it has to be recognised by its kind.
  EXPECT_TRUE(Error(DbError::of(DbError::Kind::PoolTimedOut)).db_busy());
  // Code 1 is SQLite's general error; a statement with bad syntax fails the same way each time.
  EXPECT_FALSE(kSqliteSyntax.db_busy());
  // Also an extended code: 2067 is 19 | (8 << 8), and its low byte 19 is SQLITE_CONSTRAINT. Taking
  // the low byte must not turn it into a busy one.
  EXPECT_FALSE(Error(DbError::sqlite(2067, "UNIQUE constraint failed: sessions.id")).db_busy());
  // The kind sounds temporary, but it is an I/O error and not one of the database, so it does not
  // count.
  EXPECT_FALSE(Error::io(IoKind::WouldBlock).db_busy());
}

// The JSON form carries the message only. The kind is not in it, so a receiver has just the text
// to go by.
TEST(ErrorText, JsonIsAStringNotAnObject) {
  EXPECT_EQ(error_to_json(Error(Error::Kind::ChatHalted)), "\"Chat stopped by user\"");
  // The inner quotes are escaped once, as JSON requires; the doubled backslashes belong to the C++
  // literal. Without the escape the string would end after "say ".
  EXPECT_EQ(error_to_json(Error::message("say \"hi\"")), "\"say \\\"hi\\\"\"");
}

// The code is passed as an argument, so the test need not set the global errno. A different kind
// would also change the text users see, since an I/O error's message is its kind's name.
TEST(ErrorText, ErrnoMapsToKinds) {
  EXPECT_EQ(io_kind_from_errno(ENOENT), IoKind::NotFound);
  EXPECT_EQ(io_kind_from_errno(EACCES), IoKind::PermissionDenied);
  EXPECT_EQ(io_kind_from_errno(EEXIST), IoKind::AlreadyExists);
}

}  // namespace
}  // namespace corvala
