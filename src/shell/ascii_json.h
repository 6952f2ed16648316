// JSON texts for the engine: WebKit keeps a text of ASCII alone in one byte a character and any
// other text in two, through every copy on its way into the page. One em dash in a long branch
// doubles what the reply costs; written as a \u escape it keeps the text in one byte a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvala::shell {

// The characters of a text by the room they take.
struct TextCensus {
  bool valid = true;       // UTF-8 as GLib accepts it: no overlong form, surrogate or NUL byte
  std::size_t ascii = 0;   // characters of one byte
  std::size_t bmp = 0;     // other characters of the Basic Multilingual Plane (one UTF-16 unit)
  std::size_t astral = 0;  // characters beyond it (two UTF-16 units)
};

TextCensus take_census(std::string_view text);

// Whether the escaped text is no larger than the two-byte string of the text as it stands: one
// byte a character against two a UTF-16 unit, six bytes an escape. False for a text of ASCII
// alone (nothing to escape) and for an invalid one.
bool escaping_pays(const TextCensus& census);

// The JSON text with every character outside ASCII written as a \u escape (a pair of them beyond
// the Basic Multilingual Plane). Such characters stand only inside the strings of a JSON text,
// so the text parses to the same value. `text` must be valid (its census says so).
std::string escape_non_ascii(std::string_view text, const TextCensus& census);

}  // namespace corvala::shell
