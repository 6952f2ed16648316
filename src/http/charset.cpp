/*
 * Turns the raw bytes of a fetched page into UTF-8 text, given its Content-Type header. The header
 * is parsed strictly for a charset label, the label is looked up in the encoding library, and a
 * byte order mark at the start of the body overrides the result. UTF-8 is the fallback when no
 * known label is found. UTF-16 is decoded here, other legacy encodings go byte by byte through the
 * library, and malformed input becomes U+FFFD instead of failing the call.
 */
#include "http/charset.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <myencoding/encoding.h>

#include "base/text.h"

namespace corvala {

namespace {

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  // strchr also matches the terminating NUL, so a zero byte has to be excluded separately.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_ascii_ws(std::string_view s) {
  const char* ws = " \t\n\f\r";
  const auto a = s.find_first_not_of(ws);
  // Text of nothing but whitespace gives an empty view; otherwise the result points into s and
  // must not outlive it.
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

// Labels of the Encoding Standard's "replacement" encoding: the whole input is one U+FFFD.
bool is_replacement_label(const std::string& label) {
  // The comparison is exact, so the label must already be trimmed and in lower case.
  static const char* kLabels[] = {"csiso2022kr",     "hz-gb-2312",  "iso-2022-cn",
                                  "iso-2022-cn-ext", "iso-2022-kr", "replacement"};
  return std::any_of(std::begin(kLabels), std::end(kLabels), [&](const char* l) { return label == l; });
}

constexpr char32_t kReplacement = 0xFFFD;

// Bytes are paired into units, and a high surrogate is held back until the next unit shows whether
// it completes a pair; -1 marks both holders as empty.
std::string decode_utf16(std::string_view in, bool little_endian) {
  std::string out;
  out.reserve(in.size());
  int lead_byte = -1;
  int lead_surrogate = -1;
  for (unsigned char b : in) {
    if (lead_byte < 0) {
      lead_byte = b;
      continue;
    }
    const char32_t unit = little_endian ? (static_cast<char32_t>(b) << 8) | static_cast<char32_t>(lead_byte)
                                        : (static_cast<char32_t>(lead_byte) << 8) | b;
    lead_byte = -1;
    if (lead_surrogate >= 0) {
      const auto lead = static_cast<char32_t>(lead_surrogate);
      lead_surrogate = -1;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // For example, D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      // The held surrogate had no partner. The current unit is not consumed with it but goes on to
      // the checks below, where it may itself start a pair.
      append_utf8(out, kReplacement);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = static_cast<int>(unit);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // An odd last byte and an unpaired surrogate before it together give just one U+FFFD.
  if (lead_byte >= 0 || lead_surrogate >= 0) append_utf8(out, kReplacement);
  return out;
}

// Single- and multi-byte legacy encodings through the library's byte decoders.
std::string decode_legacy(std::string_view in, myencoding_t encoding) {
  const myencoding_custom_f decode = myencoding_get_function_by_id(encoding);
  if (!decode) return decode_utf8_lossy(in);
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  myencoding_result_t state;
  myencoding_result_clean(&state);
  bool pending = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto b = static_cast<unsigned char>(in[i]);
    switch (decode(b, &state)) {
      // The state must survive until the next byte, so this path skips the reset at the end of the
      // loop.
      case MyENCODING_STATUS_CONTINUE: pending = true; continue;
      case MyENCODING_STATUS_OK:
      case MyENCODING_STATUS_DONE: {
        const auto cp = static_cast<char32_t>(state.result);
        // Surrogates and values above 0x10FFFF have no valid UTF-8 form.
        append_utf8(out, cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? kReplacement : cp);
        if (state.result_aux) append_utf8(out, static_cast<char32_t>(state.result_aux));
        break;
      }
      default:
        append_utf8(out, kReplacement);
        // An ASCII byte that broke a sequence is a character of its own.
        if (pending && b < 0x80) {
          myencoding_result_clean(&state);
          pending = false;
          // Steps back so that the loop reads the same byte again with a clean state. As pending
          // is now false, this happens at most once per byte.
          --i;
          continue;
        }
        break;
    }
    myencoding_result_clean(&state);
    pending = false;
  }
  if (pending) append_utf8(out, kReplacement);
  return out;
}

}  // namespace

// Returns the first charset parameter, or nothing if any part of the header is malformed, even a
// part after a valid charset. Thus "text/html; charset=utf-8; x" yields no charset.
std::optional<std::string> content_type_charset(std::string_view ct) {
  for (unsigned char c : ct) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  }
  std::size_t i = 0;
  const auto skip_ws = [&] {
    while (i < ct.size() && (ct[i] == ' ' || ct[i] == '\t')) ++i;
  };
  const auto token = [&]() -> std::string_view {
    const auto start = i;
    while (i < ct.size() && is_token_char(static_cast<unsigned char>(ct[i]))) ++i;
    return ct.substr(start, i - start);
  };
  skip_ws();
  if (token().empty()) return std::nullopt;
  if (i >= ct.size() || ct[i] != '/') return std::nullopt;
  ++i;
  if (token().empty()) return std::nullopt;
  std::optional<std::string> charset;
  for (;;) {
    skip_ws();
    if (i >= ct.size()) break;
    if (ct[i] != ';') return std::nullopt;
    ++i;
    skip_ws();
    // A trailing semicolon is accepted.
    if (i >= ct.size()) break;
    const std::string name = ascii_lower(token());
    if (name.empty() || i >= ct.size() || ct[i] != '=') return std::nullopt;
    ++i;
    std::string value;
    if (i < ct.size() && ct[i] == '"') {
      ++i;
      bool closed = false;
      while (i < ct.size()) {
        const char c = ct[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value.
        if (c == '\\' && i < ct.size()) {
          value += ct[i++];
        } else {
          value += c;
        }
      }
      if (!closed) return std::nullopt;
    } else {
      value = std::string(token());
      if (value.empty()) return std::nullopt;
    }
    // Later duplicates must still parse but are ignored.
    if (name == "charset" && !charset) charset = std::move(value);
  }
  return charset;
}

std::string decode_page_text(std::string_view body, std::string_view content_type) {
  myencoding_t encoding = MyENCODING_UTF_8;
  bool replacement = false;
  if (auto label = content_type_charset(content_type)) {
    const std::string key = ascii_lower(trim_ascii_ws(*label));
    // The lookup writes to its own variable, so an unknown label leaves the UTF-8 default in
    // place.
    myencoding_t named = MyENCODING_UTF_8;
    if (is_replacement_label(key)) {
      replacement = true;
    } else if (!key.empty() && myencoding_by_name(key.data(), key.size(), &named)) {
      encoding = named;
    }
  }
  // A byte order mark decides over the header and is not part of the text.
  const auto starts = [&](std::string_view bom) { return body.substr(0, bom.size()) == bom; };
  if (starts("\xEF\xBB\xBF")) {
    encoding = MyENCODING_UTF_8;
    replacement = false;
    body.remove_prefix(3);
  } else if (starts("\xFF\xFE")) {
    encoding = MyENCODING_UTF_16LE;
    replacement = false;
    body.remove_prefix(2);
  } else if (starts("\xFE\xFF")) {
    encoding = MyENCODING_UTF_16BE;
    replacement = false;
    body.remove_prefix(2);
  }
  if (replacement) return body.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  switch (encoding) {
    case MyENCODING_UTF_8: return decode_utf8_lossy(body);
    case MyENCODING_UTF_16LE: return decode_utf16(body, true);
    case MyENCODING_UTF_16BE: return decode_utf16(body, false);
    default: return decode_legacy(body, encoding);
  }
}

}  // namespace corvala
