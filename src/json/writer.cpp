#include "json/writer.h"

#include <cstring>

#include "base/text.h"
#include "json/json.h"

namespace corvala {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// A byte of `x` is zero (a borrow may mark bytes above a zero byte too: then the word is looked at
// byte by byte anyway).
constexpr std::uint64_t zero_bytes(std::uint64_t x) { return (x - kOnes) & ~x & kHighs; }

// Eight bytes that are copied as they are: no control byte, quote, backslash or byte above 0x7F.
constexpr bool plain_word(std::uint64_t w) {
  return ((w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | zero_bytes(w ^ (kOnes * '"')) |
          zero_bytes(w ^ (kOnes * '\\'))) == 0;
}

}  // namespace

void JsonWriter::string(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  const std::size_t start = out_.size();
  out_.push_back('"');
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of the bytes not copied yet
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (plain_word(w)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) {
      const Utf8Step step = decode_utf8_at(s, i);
      if (!step.valid) {
        out_.resize(start);
        out_ += OJson(std::string(s)).dump();  // throws the library's own error for bad UTF-8
        return;
      }
      i += step.length;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out_.append(p + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        out_ += "\\u00";
        out_.push_back(hex[c >> 4]);
        out_.push_back(hex[c & 15]);
    }
    ++i;
  }
  out_.append(p + run, n - run);
  out_.push_back('"');
}

}  // namespace corvala
