// Text helpers.
#pragma once

#include <string>
#include <string_view>

namespace corvala {

// Removes leading and trailing characters of the Unicode White_Space property (not isspace).
std::string trim_unicode_whitespace(std::string_view text);

}  // namespace corvala
