// JSON helpers: the one reader that refuses duplicate keys, and typed field access with
// reader-style mismatch descriptions.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvala {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// A decode failure; `what()` is the reader's description (bytes that are not UTF-8 replaced),
// `debug()` its debug form.
class JsonError : public std::runtime_error {
 public:
  explicit JsonError(const std::string& msg, std::size_t line = 0, std::size_t column = 0);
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

// Typed readers for one object's fields: required ones throw JsonError when missing
// ("missing field `k`"); optional ones treat missing and null alike.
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
