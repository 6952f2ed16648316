#include "shell/ascii_json.h"

#include <cstdint>
#include <cstring>

#include "base/text.h"

namespace corvala::shell {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;

// Steps over the bytes that are ASCII and not NUL, eight at a time while it can.
const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) {
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if ((w & kHighBits) != 0 || ((w - kLowBits) & ~w & kHighBits) != 0) break;
    p += 8;
  }
  while (p < end && *p != 0 && *p < 0x80) ++p;
  return p;
}

// The character at `p`, by the rules GLib checks a text with: a NUL byte is none.
Utf8Step decode(std::string_view text, const unsigned char* begin, const unsigned char* p) {
  return decode_utf8_at(text, static_cast<std::size_t>(p - begin), Utf8Strictness::NoNul);
}

void append_escape(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char e[6] = {'\\',           'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                     kHex[unit & 15]};
  out.append(e, sizeof e);
}

}  // namespace

TextCensus take_census(std::string_view text) {
  TextCensus c;
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = begin;
  const auto* end = p + text.size();
  std::size_t wide_bytes = 0;
  while ((p = skip_plain(p, end)) < end) {
    const Utf8Step step = decode(text, begin, p);
    if (!step.valid) {
      c.valid = false;
      return c;
    }
    ++(step.length == 4 ? c.astral : c.bmp);
    wide_bytes += step.length;
    p += step.length;
  }
  c.ascii = text.size() - wide_bytes;
  return c;
}

bool escaping_pays(const TextCensus& c) {
  if (!c.valid || (c.bmp == 0 && c.astral == 0)) return false;
  const std::size_t escaped = c.ascii + 6 * c.bmp + 12 * c.astral;
  const std::size_t two_byte = 2 * (c.ascii + c.bmp + 2 * c.astral);
  return escaped <= two_byte;
}

std::string escape_non_ascii(std::string_view text, const TextCensus& c) {
  std::string out;
  out.reserve(c.ascii + 6 * c.bmp + 12 * c.astral);
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = begin;
  const auto* end = p + text.size();
  while (p < end) {
    const auto* run = p;
    // A valid text has no NUL byte, so the plain run ends only at a wide character.
    p = skip_plain(p, end);
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    const Utf8Step step = decode(text, begin, p);
    if (!step.valid) break;  // not reached for a valid text
    std::uint32_t cp = step.code_point;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_escape(out, 0xD800 + (cp >> 10));
      append_escape(out, 0xDC00 + (cp & 0x3FF));
    } else {
      append_escape(out, cp);
    }
    p += step.length;
  }
  return out;
}

}  // namespace corvala::shell
