/*
 * Validates, repairs, shortens, trims and splits UTF-8 text. The scanning functions step forward
 * with decode_utf8_at, whose length is at least one even for ill-formed bytes, so each loop makes
 * progress on any input. Ill-formed bytes never count as white space and therefore end a trim and
 * belong to a piece.
 */
#include "base/text.h"

namespace corvala {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code points of the Unicode White_Space property.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return false;
  }
}

// Sets `len` whatever the answer, so a caller can step over the character either way. `i` must lie
// inside the text.
bool white_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  const Utf8Step step = decode_utf8_at(s, i);
  len = step.length;
  return step.valid && is_white_space(step.code_point);
}

// Start of the code point that ends just before `end`.
std::size_t start_before(std::string_view s, std::size_t end) {
  // Needs `end` above 0. Steps back over at most three continuation bytes, the most a UTF-8
  // sequence has; in ill-formed text the result may not be a true start, so the caller checks it.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

// Picks the length by range and spreads the bits six to a continuation byte: U+20AC becomes E2 82
// AC. The value is not checked, so surrogates must be kept out by the caller.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s, Utf8Strictness strictness) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decode_utf8_at(s, i, strictness);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

namespace {

// The text with each ill-formed subpart replaced by U+FFFD: once for each of its bytes, or once.
std::string replace_ill_formed(std::string_view s, bool per_byte) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decode_utf8_at(s, i);
    if (step.valid) {
      out.append(s, i, step.length);
    } else {
      // For the bytes E2 82 41 the step covers the first two: per byte they become two U+FFFD,
      // otherwise one, and 'A' follows in both cases.
      for (std::size_t k = 0; k < (per_byte ? step.length : 1); ++k) append_utf8(out, kReplacement);
    }
    i += step.length;
  }
  return out;
}

}  // namespace

// None of a subpart's bytes starts a sequence, so each is replaced.
std::string make_valid_utf8(std::string_view s) { return replace_ill_formed(s, true); }

std::string decode_utf8_lossy(std::string_view s) { return replace_ill_formed(s, false); }

std::string excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // `end` is a valid index because the text is longer than `max_bytes`. With a limit of 2, "aé"
  // (61 C3 A9) is cut back from A9 to C3 and gives "a…". The ellipsis adds three bytes beyond the
  // limit.
  std::size_t end = max_bytes;
  // Back over continuation bytes to the start of the character that does not fit.
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) --end;
  return std::string(text.substr(0, end)) + "\u2026";
}

std::string trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len;
    if (!white_space_at(text, begin, len)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = start_before(text, end);
    std::size_t len;
    // The character must end exactly at `end`. For the bytes 20 80 the search goes back to the
    // space, whose length 1 does not reach the end, so the stray 80 is kept and trimming stops.
    if (!white_space_at(text, start, len) || start + len != end) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

// The pieces are views into `text`, whose storage must outlive them. `piece` holds the start of
// the open piece, or npos between pieces, so runs of white space yield no empty ones.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0, piece = std::string_view::npos;
  while (i < text.size()) {
    std::size_t len;
    const bool space = white_space_at(text, i, len);
    if (space && piece != std::string_view::npos) {
      pieces.push_back(text.substr(piece, i - piece));
      piece = std::string_view::npos;
    } else if (!space && piece == std::string_view::npos) {
      piece = i;
    }
    i += len;
  }
  if (piece != std::string_view::npos) pieces.push_back(text.substr(piece));
  return pieces;
}

}  // namespace corvala
