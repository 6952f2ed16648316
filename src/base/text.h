// Text helpers over UTF-8, all built on the one decoder below.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvala {

// One step of the UTF-8 decoder: the code point at a position and the bytes it takes. Where the
// bytes start no well-formed sequence (overlong forms, surrogates and values above U+10FFFF are
// none), `valid` is false, `code_point` is U+FFFD and `length` covers the maximal subpart of a
// sequence (at least one byte), as the Unicode standard and the Encoding Standard count it.
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
Utf8Step decode_utf8_at(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string make_valid_utf8(std::string_view text);

// The text decoded as the Encoding Standard's UTF-8 decoder does: each maximal subpart of an
// ill-formed sequence becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view text);

// How much of an outside value an error text quotes.
inline constexpr std::size_t kExcerptBytes = 200;

// The text when it is at most `max_bytes` long; else its beginning, cut before a character that
// would not fit, followed by "…".
std::string excerpt(std::string_view text, std::size_t max_bytes = kExcerptBytes);

// Removes leading and trailing characters of the Unicode White_Space property (not isspace).
std::string trim_unicode_whitespace(std::string_view text);

// The non-empty pieces of `text` between runs of Unicode White_Space characters.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

}  // namespace corvala
