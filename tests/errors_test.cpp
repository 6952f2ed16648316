#include <gtest/gtest.h>

#include "errors/error.h"

namespace corvala {
namespace {

struct TextCase {
  Error error;
  const char* text;
};

TEST(ErrorText, EveryVariantHasItsDisplayText) {
  const TextCase cases[] = {
      {Error(Error::Kind::AccessDenied), "Access denied"},
      {Error(OllamaError::client_creation("http://127.0.0.1:11434/api/tags", "Connection refused")),
       "Failed to connect to the Ollama server at http://127.0.0.1:11434/api/tags. Is the Ollama server running?"},
      {Error(OllamaError::client_creation("", "body")),
       "Failed to connect to the Ollama server at unknown address. Is the Ollama server running?"},
      {Error(OllamaError::error_status(500)), "ErrorStatus(500)"},
      {Error(OllamaError::of(OllamaError::Kind::NotExists)), "NotExists"},
      {Error(OllamaError::of(OllamaError::Kind::EmptyResponse)), "EmptyResponse"},
      {Error(OllamaError::url_parsing(UrlErrorKind::RelativeUrlWithoutBase)), "UrlParsing(RelativeUrlWithoutBase)"},
      {Error::db("PoolTimedOut"), "PoolTimedOut"},
      {Error::io(IoKind::NotFound), "NotFound"},
      {Error(Error::Kind::NoConnection), "Corvala is not connected to the app database."},
      {Error(Error::Kind::NoDataPath), "No data path"},
      {Error(SettingsError::of(SettingsError::Kind::NoValidConfigPath)), "NoValidConfigPath"},
      {Error(SettingsError::io_error(IoKind::PermissionDenied)), "Io(PermissionDenied)"},
      {Error(Error::Kind::StaticSync), "Static syncing failed"},
      {Error(Error::Kind::ChanSend), "Error occurred during channel sending."},
      {Error(Error::Kind::NotExists), "Not exists"},
      {Error(Error::Kind::InvalidRole), "Invalid prompt role"},
      {Error::message("Image too large"), "Image too large"},
      {Error::message(""), ""},
      {Error(Error::Kind::ChatHalted), "Chat stopped by user"},
      {Error(Error::Kind::HtmlParse), "HTML parsing failure"},
      {Error::url(UrlErrorKind::RelativeUrlWithoutBase), "RelativeUrlWithoutBase"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text) << c.error.debug();
}

TEST(ErrorText, JsonIsAStringNotAnObject) {
  EXPECT_EQ(error_to_json(Error(Error::Kind::ChatHalted)), "\"Chat stopped by user\"");
  EXPECT_EQ(error_to_json(Error::message("say \"hi\"")), "\"say \\\"hi\\\"\"");
}

TEST(ErrorText, DebugFormNamesTheVariantAndPayload) {
  EXPECT_EQ(Error(Error::Kind::NotExists).debug(), "NotExists");
  EXPECT_EQ(Error::message("x").debug(), "Message(\"x\")");
  EXPECT_EQ(Error::migration("Dirty(1)").debug(), "Migration(Dirty(1))");
  EXPECT_EQ(Error(OllamaError::error_status(404)).debug(), "Api(ErrorStatus(404))");
  EXPECT_EQ(Error::io(IoKind::PermissionDenied).debug(), "Io(PermissionDenied)");
}

TEST(ErrorText, ErrnoMapsToKinds) {
  EXPECT_EQ(io_kind_from_errno(ENOENT), IoKind::NotFound);
  EXPECT_EQ(io_kind_from_errno(EACCES), IoKind::PermissionDenied);
  EXPECT_EQ(io_kind_from_errno(EEXIST), IoKind::AlreadyExists);
}

}  // namespace
}  // namespace corvala

#include "base/text.h"

namespace corvala {
namespace {

TEST(Utf8, StrictValidation) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xC3", false},                  // cut short
      {"\xC0\xAF", false},              // overlong "/"
      {"\xE0\x80\xAF", false},          // overlong, three bytes
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xFF", false},
      {"a\x80" "b", false},             // stray continuation byte
      {std::string("nul\0inside", 10), true},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << ::testing::PrintToString(text);
}

}  // namespace
}  // namespace corvala
