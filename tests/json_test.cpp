// The strict JSON reader's limits, texts of failures that quote bytes which are not UTF-8, the
// record reader and the text writer.
#include <gtest/gtest.h>

#include "base/text.h"
#include "errors/error.h"
#include "json/json.h"
#include "json/record.h"
#include "json/writer.h"

namespace corvala {
namespace {

// Builds `depth` copies of open, then inner, then as many of close: nested(2, "[", "]", "1") gives
// "[[1]]". Reserving the exact final length first spares repeated regrowth when the depth is a
// million.
std::string nested(std::size_t depth, const std::string& open, const std::string& close, const std::string& inner) {
  std::string out;
  out.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += inner;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

// Depth counts open containers, so kMaxJsonDepth of them must be read and one more refused. Arrays
// may have an empty middle, but each object key needs a value, hence the "1" and "null" inside.
// The mixed text is 602 deep, an array, an object and 600 arrays, so this test also needs the
// limit to lie below 602.
TEST(JsonReader, NestingPastTheLimitIsADecodingError) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"arrays at the limit", nested(kMaxJsonDepth, "[", "]", ""), true},
      {"objects at the limit", nested(kMaxJsonDepth, "{\"a\":", "}", "1"), true},
      {"arrays one past the limit", nested(kMaxJsonDepth + 1, "[", "]", ""), false},
      {"objects one past the limit", nested(kMaxJsonDepth + 1, "{\"a\":", "}", "1"), false},
      {"a bridge message a million deep", "{\"cmd\":\"x\",\"args\":" + nested(1'000'000, "[", "]", "") + "}", false},
      {"a million objects deep", nested(1'000'000, "{\"k\":", "}", "null"), false},
      {"mixed, deep inside an accepted prefix", "[{\"a\":" + nested(600, "[", "]", "") + "}]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.accepted) {
      EXPECT_NO_THROW(parse_strict(c.text));
      continue;
    }
    // ADD_FAILURE records a failure without throwing, so a wrongly accepted text is reported and
    // the loop goes on. For the million-deep texts this also demands an ordinary exception rather
    // than an exhausted stack.
    try {
      parse_strict(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const JsonError& e) {
      EXPECT_STREQ(e.what(), "recursion limit exceeded");
    }
  }
}

TEST(JsonReader, ALongValueInAFailureIsQuotedOnlyInPart) {
  const std::string long_text(50'000, 'q');
  // The reader's own text quotes what it last read: a string broken off at its end.
  const std::vector<std::string> bad = {"\"" + long_text + "\x01\"", "[\"" + long_text};
  for (const auto& text : bad) {
    try {
      parse_strict(text);
      ADD_FAILURE() << "accepted";
    } catch (const JsonError& e) {
      const std::string what = e.what();
      // The bound is far below the 50,000 bytes read, so quoting the whole value would fail here.
      // The log output is cut as well, to keep such a failure readable.
      EXPECT_LT(what.size(), 500u) << what.substr(0, 500);
      EXPECT_NE(what.find("last read: "), std::string::npos) << what;
      EXPECT_NE(what.find("qqq\u2026"), std::string::npos) << what;
    }
  }
  // A value over kExcerptBytes gets an ellipsis and its full byte count; one of exactly that
  // length is quoted whole, with neither. The pair pins the boundary.
  EXPECT_EQ(describe_value(Json(long_text)),
            "string \"" + long_text.substr(0, kExcerptBytes) + "\u2026\" (50000 bytes)");
  EXPECT_EQ(describe_value(Json(long_text.substr(0, kExcerptBytes))),
            "string \"" + long_text.substr(0, kExcerptBytes) + "\"");
  // A cut never splits a character.
  EXPECT_EQ(excerpt("ab\xE2\x82\xAC", 4), "ab\u2026");
  EXPECT_EQ(excerpt("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");
  EXPECT_EQ(excerpt("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7), "\xF0\x9F\x98\x80\u2026");
}

TEST(JsonReader, FailuresQuotingBadBytesRenderAsUtf8WithoutThrowing) {
  // The literal is split after \xfe because a hex escape takes every hex digit that follows, and
  // the "b" would become part of it.
  const std::string line =
      "{\"model\":\"a\xff\xfe"
      "b\",\"x\":1}";
  try {
    // The first twelve bytes end just after \xff, so the reader fails inside an open string whose
    // last byte is not UTF-8.
    parse_strict(line.substr(0, 12));
    ADD_FAILURE() << "accepted";
  } catch (const JsonError& e) {
    EXPECT_TRUE(is_valid_utf8(e.what())) << e.what();
    std::string debug;
    ASSERT_NO_THROW(debug = e.debug());
    // These three bytes are U+FFFD, the replacement character. Finding them shows that the bad
    // byte was replaced and not silently dropped.
    EXPECT_NE(debug.find("\xEF\xBF\xBD"), std::string::npos) << debug;
    const Error api(OllamaError::json_decoding(debug));
    EXPECT_NO_THROW(error_to_json(api));
  }
  // Any error text that carries outside bytes comes out as UTF-8.
  const Error image = Error(ImageError::unknown_extension("p\xffng"));
  EXPECT_EQ(image.message(), "Unsupported(\"the extension \\\"p\xEF\xBF\xBDng\\\" names no image format\")");
  // Valid characters pass unchanged, and bad bytes are replaced one by one: the lone \xC3 gives
  // one replacement character, the cut-off pair \xE2 \x82 gives two.
  EXPECT_EQ(make_valid_utf8("ok \xC3\xA9 \xC3 \xE2\x82 \xF0\x9F\x98\x80"),
            "ok \xC3\xA9 \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD \xF0\x9F\x98\x80");
}

TEST(JsonError, NamedFailuresWriteTheReadersTexts) {
  // The largest unsigned value must print in full and not wrap to -1, and a 300-byte variant name
  // is shortened like any other quoted value.
  const std::pair<JsonError, std::string> cases[] = {
      {JsonError::invalid_type(Json("x"), "a sequence"), "invalid type: string \"x\", expected a sequence"},
      {JsonError::invalid_integer(std::int64_t{-1}, "u8"), "invalid value: integer `-1`, expected u8"},
      {JsonError::invalid_integer(std::uint64_t{18446744073709551615u}, "i64"),
       "invalid value: integer `18446744073709551615`, expected i64"},
      {JsonError::invalid_length(0, "a tuple of size 1"), "invalid length 0, expected a tuple of size 1"},
      {JsonError::too_many_elements(7), "invalid length 7, expected fewer elements in array"},
      {JsonError::missing_field("text"), "missing field `text`"},
      {JsonError::duplicate_field("id"), "duplicate field `id`"},
      {JsonError::unknown_variant("robot", {"system", "user", "assistant", "tool"}),
       "unknown variant `robot`, expected one of `system`, `user`, `assistant`, `tool`"},
      {JsonError::unknown_variant(std::string(300, 'r'), {"a"}),
       "unknown variant `" + std::string(kExcerptBytes, 'r') + "\u2026`, expected one of `a`"},
      {JsonError::recursion_limit(), "recursion limit exceeded"},
      {JsonError::eof_while_parsing(1, 0), "EOF while parsing a value"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.what(), text);
  EXPECT_EQ(JsonError::eof_while_parsing(3, 7).debug(), "Error(\"EOF while parsing a value\", line: 3, column: 7)");
}

struct Pair {
  std::string name;
  std::optional<std::int64_t> count;
};

// The order of this table is also the order of array elements, so ["n",2] fills name and then
// count. The trailing true makes an object without "name" an error, whereas one without "count"
// leaves it empty.
const RecordField<Pair> kPairFields[] = {
    {"name", [](Pair& p, const Json& v, const RecordRules&) { p.name = read_string(v); }, true},
    {"count", [](Pair& p, const Json& v, const RecordRules&) { p.count = read_nullable(v, read_i64); }},
};

TEST(RecordReader, ReadsObjectsAndArraysAndMeetsSeveralFaultsByItsRules) {
  // Each of the two named variants changes one rule from the defaults, so a differing result can
  // be traced to that rule.
  const RecordRules as_read{}, first{.checks_first = true}, lenient{.extra_elements_ignored = true};
  struct Case {
    const char* text;
    RecordRules rules;
    std::string error;  // empty: read with the name "n" and this count
    // Rows that leave this out expect 2; the row without a "count" key overrides it with nullopt.
    // Rows with an error text don't use it.
    std::optional<std::int64_t> count = 2;
  };
  // For [1,2,3] the default rules read element 1 as the name and fail on its type, while
  // checks_first reports the length 3 before reading a value. An array must hold both elements
  // even though count may be absent from an object, so ["n"] is refused.
  const Case cases[] = {
      {R"({"count":2,"name":"n","other":[]})", as_read, ""},
      {R"(["n",2])", as_read, ""},
      {R"(["n",2,"more"])", lenient, ""},
      {R"({"name":"n"})", as_read, "", std::nullopt},
      {R"({"count":2})", as_read, "missing field `name`"},
      {R"({"name":null,"count":2})", as_read, "invalid type: null, expected a string"},
      {R"("n")", as_read, "invalid type: string \"n\", expected struct Pair"},
      // A missing key and a bad value: the value's fault first, unless the keys are checked first.
      {R"({"count":"2"})", as_read, "invalid type: string \"2\", expected i64"},
      {R"({"count":"2"})", first, "missing field `name`"},
      // An array that ends early, or goes on too long, with a bad value before the end.
      {R"([1])", as_read, "invalid type: integer 1, expected a string"},
      {R"([1])", first, "invalid length 1, expected struct Pair with 2 elements"},
      {R"(["n"])", as_read, "invalid length 1, expected struct Pair with 2 elements"},
      {R"([1,2,3])", as_read, "invalid type: integer 1, expected a string"},
      {R"([1,2,3])", first, "invalid length 3, expected fewer elements in array"},
      {R"(["n",2,3])", as_read, "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Json v = Json::parse(c.text);
    if (c.error.empty()) {
      const Pair p = read_record(v, "struct Pair", kPairFields, c.rules);
      EXPECT_EQ(p.name, "n");
      EXPECT_EQ(p.count, c.count);
    } else {
      try {
        read_record(v, "struct Pair", kPairFields, c.rules);
        ADD_FAILURE() << "accepted";
      } catch (const JsonError& e) {
        EXPECT_EQ(e.what(), c.error);
      }
    }
  }
}

TEST(JsonWriter, WritesWhatTheLibraryWritesAndNothingForTextThatIsNotUtf8) {
  // Every byte that needs an escape or a decode, at every place of an eight-byte word.
  const std::vector<std::string> specials = {"\"",
                                             "\\",
                                             "\n",
                                             "\b",
                                             "\f",
                                             "\r",
                                             "\t",
                                             std::string(1, '\0'),
                                             "\x1f",
                                             "\x7f",
                                             "\xc3\xa9",
                                             "\xe2\x82\xac",
                                             "\xf0\x9f\x98\x80"};
  for (const auto& special : specials) {
    // Ten offsets move the special bytes through a whole eight-byte word and into the next. At 7,
    // a two-byte character occupies bytes 7 and 8 and straddles the boundary. The second copy,
    // nine bytes further on, meets other alignments and the end of the text.
    for (std::size_t at = 0; at < 10; ++at) {
      const std::string text = std::string(at, 'a') + special + std::string(9, 'b') + special;
      std::string out = "[";
      JsonWriter(out).string(text);
      // The library's own dump is the reference, and the leading bracket shows that the writer
      // appends to what is already there.
      EXPECT_EQ(out, "[" + Json(text).dump()) << at;
    }
  }
  std::string out = "[";
  JsonWriter w(out);
  // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 on its own
  // does not fit the signed type.
  w.opt(std::optional<std::int64_t>(-9223372036854775807 - 1));
  w.raw(",");
  w.opt(std::optional<std::string>());
  EXPECT_EQ(out, "[-9223372036854775808,null");
  // These are a byte that can't start a character, a character cut short after a full eight-byte
  // word, and an encoded surrogate. In the last two, good bytes come first, so the writer may have
  // output to take back.
  for (const std::string bad : {"\xff", "abcdefgh\xe2\x82", "abcdefghi\xed\xa0\x80"}) {
    std::string kept = "[1,";
    EXPECT_THROW(JsonWriter(kept).string(bad), std::exception);
    // After the throw the buffer must be as it was before the call, without even the opening
    // quote, so that a caller can go on using it.
    EXPECT_EQ(kept, "[1,");
  }
}

}  // namespace
}  // namespace corvala
