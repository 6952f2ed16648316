#include "shell/ascii_json.h"

#include <cstdint>
#include <cstring>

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

// The code point of the sequence at `p` and its length; 0 for a sequence that is not UTF-8 as
// GLib accepts it.
int decode(const unsigned char* p, const unsigned char* end, std::uint32_t& cp) {
  const unsigned char b = *p;
  int n;
  std::uint32_t least;
  if ((b & 0xE0) == 0xC0) {
    n = 2, cp = b & 0x1F, least = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, cp = b & 0x0F, least = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, cp = b & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (end - p < n) return 0;
  for (int i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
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
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::size_t wide_bytes = 0;
  while ((p = skip_plain(p, end)) < end) {
    std::uint32_t cp;
    const int n = *p == 0 ? 0 : decode(p, end, cp);
    if (n == 0) {
      c.valid = false;
      return c;
    }
    ++(n == 4 ? c.astral : c.bmp);
    wide_bytes += static_cast<std::size_t>(n);
    p += n;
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
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const auto* run = p;
    // A valid text has no NUL byte, so the plain run ends only at a wide character.
    p = skip_plain(p, end);
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    std::uint32_t cp = 0;
    const int n = decode(p, end, cp);
    if (n == 0) break;  // not reached for a valid text
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_escape(out, 0xD800 + (cp >> 10));
      append_escape(out, 0xDC00 + (cp & 0x3FF));
    } else {
      append_escape(out, cp);
    }
    p += n;
  }
  return out;
}

}  // namespace corvala::shell
