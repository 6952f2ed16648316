// A writer of JSON text straight into a string, for records written often enough that building a
// JSON value first would cost more than the text: the text is byte for byte what the JSON library
// writes for the same value (compact, no escapes beyond the required ones, lower-case hex).
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace corvala {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  // A string value. A quote, a backslash and the control characters are escaped (\b \f \n \r \t,
  // the others as \u00XX); everything else is copied, runs of it at a time. Text that is not
  // UTF-8 throws the JSON library's own error, and nothing of it is written.
  void string(std::string_view s);

  void number(std::int64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, end);
  }

  // Text written as it stands: keys with their quotes and colon, punctuation, null, true, false.
  void raw(std::string_view text) { out_.append(text); }

  // The value, or null.
  template <typename T>
  void opt(const std::optional<T>& v) {
    if (!v) {
      raw("null");
    } else if constexpr (std::is_same_v<T, std::string>) {
      string(*v);
    } else {
      number(*v);
    }
  }

 private:
  std::string& out_;
};

}  // namespace corvala
