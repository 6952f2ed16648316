// JSON helpers: the one reader that refuses duplicate keys, and typed field access with
// reader-style mismatch descriptions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvala {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// A decode failure; `what()` is the reader's description (bytes that are not UTF-8 replaced),
// `debug()` its debug form. The named constructors write the descriptions of the program's own
// readers; the plain one takes a description as it stands (a library's, or a syntax error's).
class JsonError : public std::runtime_error {
 public:
  explicit JsonError(const std::string& msg, std::size_t line = 0, std::size_t column = 0);

  // "invalid type: <found>, expected <expected>", the value described by describe_value.
  static JsonError invalid_type(const Json& found, std::string_view expected);
  // "invalid value: integer `<value>`, expected <expected>"
  static JsonError invalid_integer(std::int64_t value, std::string_view expected);
  static JsonError invalid_integer(std::uint64_t value, std::string_view expected);
  // "invalid length <length>, expected <expected>"
  static JsonError invalid_length(std::size_t length, std::string_view expected);
  // "invalid length <length>, expected fewer elements in array"
  static JsonError too_many_elements(std::size_t length);
  // "missing field `<key>`"
  static JsonError missing_field(std::string_view key);
  // "duplicate field `<key>`"
  static JsonError duplicate_field(std::string_view key);
  // "unknown variant `<given>`, expected one of `a`, `b` …", a long given text cut to its excerpt.
  static JsonError unknown_variant(std::string_view given, std::initializer_list<std::string_view> variants);
  // "recursion limit exceeded"
  static JsonError recursion_limit();
  // "EOF while parsing a value" at a place of the text.
  static JsonError eof_while_parsing(std::size_t line, std::size_t column);

  std::string debug() const;

 private:
  std::size_t line_;
  std::size_t column_;
};

// Arrays and objects nested deeper than this are refused.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses one JSON value; surrounding white space is allowed, anything else is not.
// A key given twice in one object fails, and so does nesting past kMaxJsonDepth. Integers keep
// their exact 64-bit value.
Json parse_strict(std::string_view text);

// Description of a value's type and content, as mismatch texts show it: `string "1"`,
// `integer 5`, `floating point 1.5`, `boolean true`, `null`, `map`, `sequence`. A long string
// shows its beginning and its length: `string "abc…" (10000 bytes)`.
std::string describe_value(const Json& v);

// "invalid type: <found>, expected <what>"
std::string invalid_type(const Json& found, std::string_view expected);

// Typed readers for one object's fields: required ones throw JsonError::missing_field when
// missing; optional ones treat missing and null alike. A value of another type throws
// JsonError::invalid_type, an integer out of range JsonError::invalid_integer.
const Json& require_field(const Json& obj, const char* key);
std::string read_string(const Json& v);
std::int64_t read_i64(const Json& v);
std::uint64_t read_u64(const Json& v);
double read_f64(const Json& v);
bool read_bool(const Json& v);
std::optional<std::string> read_opt_string(const Json& obj, const char* key);
std::optional<std::uint64_t> read_opt_u64(const Json& obj, const char* key);

// An object with room for `keys` members, for records built key by key.
OJson record_object(std::size_t keys);

// A JSON value or null.
template <class T>
OJson opt_json(const std::optional<T>& v) {
  return v ? OJson(*v) : OJson(nullptr);
}

}  // namespace corvala
