// Text helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvala {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string make_valid_utf8(std::string_view text);

// Removes leading and trailing characters of the Unicode White_Space property (not isspace).
std::string trim_unicode_whitespace(std::string_view text);

// The non-empty pieces of `text` between runs of Unicode White_Space characters.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

}  // namespace corvala
