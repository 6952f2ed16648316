// Text helpers over UTF-8, all built on the one decoder below.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvala {

// What the decoder takes for a well-formed sequence.
enum class Utf8Strictness {
  Unicode,  // the Unicode standard's sequences: no overlong form, surrogate or value above U+10FFFF
  NoNul,    // the same without U+0000, as GLib checks a text of known length
};

// One step of the UTF-8 decoder: the code point at a position and the bytes it takes. Where the
// bytes start no well-formed sequence, `valid` is false, `code_point` is U+FFFD and `length`
// covers the maximal subpart of a sequence (at least one byte), as the Unicode standard and the
// Encoding Standard count it.
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
inline Utf8Step decode_utf8_at(std::string_view s, std::size_t i, Utf8Strictness strictness = Utf8Strictness::Unicode) {
  constexpr char32_t kReplacement = 0xFFFD;
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) {
    if (lead == 0 && strictness == Utf8Strictness::NoNul) return {kReplacement, 1, false};
    return {lead, 1, true};
  }
  std::size_t need;
  char32_t cp;
  // The bounds of the first continuation byte; the others lie in 0x80..0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + len >= s.size()) return {kReplacement, len, false};
    const auto b = static_cast<unsigned char>(s[i + len]);
    if (b < lo || b > hi) return {kReplacement, len, false};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++len;
  }
  return {cp, len, true};
}

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// Every sequence of the text well-formed by `strictness`.
bool is_valid_utf8(std::string_view text, Utf8Strictness strictness = Utf8Strictness::Unicode);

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
