/*
 * Parses URL text into its parts with a state machine that reads one character at a time, resolves
 * references against a base, and writes URLs back as text. Url::parse runs basic_parse without a
 * base, Url::join with this URL split back into Parts; UrlAccess turns the resulting Parts into a
 * Url. Host text goes through parse_host, which picks IPv6, opaque, IPv4 or plain ASCII domain.
 * Components are stored already encoded, so serialise only has to join them. Bad input leaves as a
 * UrlParseError, before any Url is built.
 */
#include "http/url.h"

#include <array>
#include <cctype>
#include <vector>

namespace corvala {

namespace {

// ---- percent-encode sets ----

bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }

// None of the sets here holds '%', so an escape already in the input passes unchanged: "%20" does
// not become "%2520".
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}

bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}

// The apostrophe is escaped only in the query of a special scheme: "?x='a'" becomes "?x=%27a%27"
// under http and stays as it is under an unknown scheme.
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }

bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}

bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

constexpr char kHex[] = "0123456789ABCDEF";

// Works byte by byte, so a UTF-8 character becomes several escapes: the bytes C3 A9 give "%C3%A9".
// c must be unsigned, or a byte from 0x80 up would make a negative index into kHex.
template <class Set>
void encode_into(std::string& out, unsigned char c, Set in_set) {
  if (in_set(c)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A '%' without two hex digits after it is kept as text, so "100%" and "%zz" come back unchanged.
// The input is decoded once only: "%2541" gives "%41", not "A". The result may hold any byte, null
// included.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

namespace {

// ---- scheme facts ----

bool is_special(std::string_view scheme) {
  // The comparison is case-sensitive; the parser lower-cases a scheme before it gets here. A
  // special scheme lets a backslash act as a slash, gets a "/" path when it has none, and has its
  // host checked as a domain or an address.
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The parser uses this to drop a redundant port, and port_or_default to supply a missing one.
// "file" is special but has no port, so it gives nullopt like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
// The letter must stand alone as a segment: "C|/x" and "C:" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// Escaped dots count as dots in either case, so "%2E%2e" climbs a level just as ".." does. The
// path state relies on '%' staying unescaped in its buffer for this to match.
bool is_single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }
bool is_double_dot(std::string_view s) { return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e"); }

// ---- hosts ----

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// A '%' is refused here because the domain was decoded before the check, so one that is left is
// real text. An opaque host is not decoded and may keep its escapes.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One IPv4 part: decimal, "0x" hex or leading-zero octal. nullopt when not a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Only a prefix was there: "0x" counts as zero. A lone "0" never gets here empty, since the
  // octal branch needs two characters; "08" is refused further down because 8 is not an octal
  // digit.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16) {
      d = hex_value(c);
    } else if (is_digit(c)) {
      d = c - '0';
      if (d >= radix) return std::nullopt;
    } else {
      d = -1;
    }
    if (d < 0) return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFFFull) v = 0xFFFFFFFFFFull;  // saturate: anything this large is out of range
  }
  return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// Tells whether a host must be read as an IPv4 address, going by its last part alone and ignoring
// one trailing dot. "a.1" answers true, and parse_ipv4 then refuses it instead of letting it pass
// as a domain.
bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Returns the address in dotted decimal, whatever form it came in. Its first step may drop one
// empty part after a trailing dot; an empty part anywhere else is not a number and throws.
std::string parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) throw UrlParseError(UrlErrorKind::InvalidIpv4Address);
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) throw UrlParseError(UrlErrorKind::InvalidIpv4Address);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) throw UrlParseError(UrlErrorKind::InvalidIpv4Address);
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) throw UrlParseError(UrlErrorKind::InvalidIpv4Address);
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((ipv4 >> (8 * i)) & 0xFF);
    if (i) out += '.';
  }
  return out;
}

// Takes the text between the brackets and returns the canonical form with the brackets put back.
// piece is the index of the next 16-bit group to fill; compress is the index of the first group
// after "::", or -1 while none was seen.
std::string parse_ipv6(std::string_view in) {
  const auto fail = [] { throw UrlParseError(UrlErrorKind::InvalidIpv6Address); };
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') fail();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) fail();
    if (at(p) == ':') {
      if (compress != -1) fail();
      ++p;
      // The "::" takes up a group of its own, so it has to stand for at least one zero:
      // "1:2:3:4::5:6:7:8" reaches piece 8 with the last group unread and fails.
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) fail();
      // The digits before the dot were read as hex, so go back and read them again as decimal. The
      // dotted tail fills two groups, so it cannot start after index 6.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) fail();
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            fail();
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) fail();
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            fail();
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) fail();
          ++p;
        }
        // Two decimal numbers share one group: 192 and 168 give 192 * 0x100 + 168 = 0xC0A8. piece
        // therefore moves on after the second and the fourth number only.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) fail();
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", is an error. In "1::" another colon follows, and
      // the next turn of the loop reads it as the compression.
      if (at(p) == -1) fail();
    } else if (at(p) != -1) {
      fail();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the groups read after "::" to the end, leaving zeros in between. "1::2" has stored 1
    // at index 0 and 2 at index 2, with compress 2 and piece 3, so one swap puts the 2 at index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    fail();
  }

  // Serialise: lower-case hex, the first longest run of two or more zero pieces as "::".
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len && j - i >= 2) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The group before has already written its own colon, so one more completes the "::"; only
      // at the very start are both needed. The other zeros of the run are then skipped through
      // ignore0.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    static constexpr char lower_hex[] = "0123456789abcdef";
    std::string piece_text;
    unsigned v = address[i];
    do {
      piece_text.insert(piece_text.begin(), lower_hex[v & 15]);
      v >>= 4;
    } while (v);
    out += piece_text;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// The host of a scheme that is not special: it is neither lower-cased nor read as IPv4. The check
// runs before the encoding, which would otherwise turn a forbidden control such as a null byte
// into an accepted "%00".
std::string parse_opaque_host(std::string_view in) {
  for (unsigned char c : in) {
    if (is_forbidden_host_code_point(c)) throw UrlParseError(UrlErrorKind::InvalidDomainCharacter);
  }
  std::string out;
  for (unsigned char c : in) encode_into(out, c, in_c0_control_set);
  return out;
}

std::string parse_host(std::string_view in, bool not_special) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']') throw UrlParseError(UrlErrorKind::InvalidIpv6Address);
    // A lone "[" has been refused by the test above, so there are at least two characters here and
    // the subtraction cannot wrap.
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (not_special) return parse_opaque_host(in);
  // Decoding comes before every check, so an escaped character is judged as what it stands for:
  // "ex%41mple" becomes "example", while a host with "%2F" is refused for its slash.
  const std::string domain = percent_decode(in);
  // Only ASCII hosts are handled: a non-ASCII domain would need IDNA processing.
  std::string ascii;
  ascii.reserve(domain.size());
  for (unsigned char c : domain) {
    if (c >= 0x80) throw UrlParseError(UrlErrorKind::IdnaError);
    ascii += to_lower(static_cast<char>(c));
  }
  if (ascii.empty()) throw UrlParseError(UrlErrorKind::EmptyHost);
  for (unsigned char c : ascii) {
    if (is_forbidden_domain_code_point(c)) throw UrlParseError(UrlErrorKind::InvalidDomainCharacter);
  }
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

// ---- the parser ----

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

struct Parts {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;
  bool opaque = false;
  std::string opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const { return is_special(scheme); }
  bool includes_credentials() const { return !username.empty() || !password.empty(); }

  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
};

// Undoes the joining in UrlAccess::from_parts: "/a/" gives "a" and an empty segment, "/" gives one
// empty segment, and an empty path gives none. The difference between the last two must survive a
// join.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  if (path.empty()) return out;
  std::size_t start = path[0] == '/' ? 1 : 0;
  for (;;) {
    const auto slash = path.find('/', start);
    if (slash == std::string::npos) {
      out.push_back(path.substr(start));
      break;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

Parts basic_parse(std::string_view raw, const Parts* base) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string input;
  input.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input += raw[i];
  }

  Parts url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(input.size());
  constexpr int kEof = -1;

  // Each turn handles one character, and a state that does --p hands that same character to the
  // next state. The end of the input gets a turn too, with c set to kEof, so that each state can
  // flush what it has buffered.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : kEof;
    const std::string_view rest =
        p + 1 < n ? std::string_view(input).substr(static_cast<std::size_t>(p + 1)) : std::string_view();
    const std::string_view from_here =
        p < n ? std::string_view(input).substr(static_cast<std::size_t>(p)) : std::string_view();

    switch (state) {
      case State::SchemeStart:
        if (c != kEof && is_alpha(static_cast<char>(c))) {
          buffer += to_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (c != kEof &&
            (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) {
          buffer += to_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = buffer;
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special() && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (!rest.empty() && rest[0] == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // What looked like a scheme had no colon, as in "a/b". The loop's ++p brings p to 0, and
          // the whole input is read again as a reference.
          p = -1;
        }
        break;

      case State::NoScheme:
        if (!base) throw UrlParseError(UrlErrorKind::RelativeUrlWithoutBase);
        if (base->opaque && c != '#') throw UrlParseError(UrlErrorKind::RelativeUrlWithCannotBeABaseBase);
        if (base->opaque && c == '#') {
          url.scheme = base->scheme;
          url.opaque = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = std::string();
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && !rest.empty() && rest[0] == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        // base is not null here: NoScheme throws without one, and SpecialRelativeOrAuthority is
        // entered only with one. The scheme is set first because the special() tests below depend
        // on it.
        url.scheme = base->scheme;
        if (c == '/' || (url.special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Starts from a copy of the base without its fragment. An empty reference keeps path and
          // query, "?q" replaces the query, and a path drops the query and the last segment: "c"
          // on "/a/b?x" gives "/a/c".
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            url.shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (url.special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && !rest.empty() && rest[0] == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An '@' seen earlier turns out to belong to the credentials, and it was left out of the
          // buffer. For "a@b@h" the user name becomes "a%40b" and the host h.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (unsigned char bc : buffer) {
            // Only the first colon splits name and password; later ones are escaped, so "u:p:q@"
            // gives the password "p%3Aq".
            if (bc == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url.password : url.username, bc, in_userinfo_set);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) throw UrlParseError(UrlErrorKind::EmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address: in "[::1]:80" only the last one starts
        // the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) throw UrlParseError(UrlErrorKind::EmptyHost);
          url.host = parse_host(buffer, !url.special());
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          --p;
          if (url.special() && buffer.empty()) throw UrlParseError(UrlErrorKind::EmptyHost);
          url.host = parse_host(buffer, !url.special());
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (c != kEof && is_digit(static_cast<char>(c))) {
          buffer += static_cast<char>(c);
          // Leading zeros do not count towards the five digits, so "0000080" is port 80. The limit
          // also keeps the sum below far from overflowing.
          if (buffer.size() > 5 && buffer.find_first_not_of('0') != std::string::npos &&
              buffer.size() - buffer.find_first_not_of('0') > 5) {
            throw UrlParseError(UrlErrorKind::InvalidPort);
          }
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (!buffer.empty()) {
            unsigned long port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<unsigned long>(d - '0');
              if (port > 65535) throw UrlParseError(UrlErrorKind::InvalidPort);
            }
            if (default_port(url.scheme) == static_cast<std::uint16_t>(port)) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          throw UrlParseError(UrlErrorKind::InvalidPort);
        }
        break;

      case State::File:
        url.scheme = "file";
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(from_here)) {
              url.shorten_path();
            } else {
              // A reference such as "D|/b" names its own drive, so nothing of the base path is
              // kept; the host still is.
              url.path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(from_here) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::PathStart;
          } else {
            std::string host = parse_host(buffer, false);
            if (host == "localhost") host.clear();
            url.host = host;
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (url.special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.special() && c == '\\');
          // A dot segment at the end leaves an empty segment, which keeps the final slash:
          // "/a/b/.." gives "/a/", while "/a/b/../c" gives "/a/c". A single dot followed by a
          // slash matches no branch and simply vanishes.
          if (is_double_dot(buffer)) {
            url.shorten_path();
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          encode_into(buffer, static_cast<unsigned char>(c), in_path_set);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          encode_into(url.opaque_path, static_cast<unsigned char>(c), in_c0_control_set);
        }
        break;

      case State::Query:
        // Each step into Query or Fragment first sets the optional to an empty string, so it may
        // be dereferenced here. It also keeps a bare "?" apart from no query at all.
        if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          if (url.special()) {
            encode_into(*url.query, static_cast<unsigned char>(c), in_special_query_set);
          } else {
            encode_into(*url.query, static_cast<unsigned char>(c), in_query_set);
          }
        }
        break;

      case State::Fragment:
        if (c != kEof) encode_into(*url.fragment, static_cast<unsigned char>(c), in_fragment_set);
        break;
    }
    // A state that stepped back at the end of the input has made p smaller than n, so the loop
    // goes on and the next state gets its turn with kEof.
    if (c == kEof && p >= n) break;
  }
  return url;
}

}  // namespace

// ---- Url ----

namespace {

// has_host is passed separately so that an absent host is not taken for an empty one when the URL
// serves as a base.
Parts to_parts(const Url& u, bool has_host, bool opaque, const std::string& path) {
  Parts p;
  p.scheme = u.scheme();
  p.username = u.username();
  p.password = u.password();
  if (has_host) p.host = u.host();
  p.port = u.port();
  p.opaque = opaque;
  if (opaque) {
    p.opaque_path = path;
  } else {
    p.path = split_path(path);
  }
  p.query = u.query();
  p.fragment = u.fragment();
  return p;
}

}  // namespace

struct UrlAccess {
  static Url from_parts(Parts&& p) {
    Url u;
    u.scheme_ = std::move(p.scheme);
    u.username_ = std::move(p.username);
    u.password_ = std::move(p.password);
    u.has_host_ = p.host.has_value();
    u.host_ = p.host ? std::move(*p.host) : std::string();
    u.port_ = p.port;
    u.opaque_ = p.opaque;
    if (p.opaque) {
      u.path_ = std::move(p.opaque_path);
    } else {
      for (const auto& seg : p.path) {
        u.path_ += '/';
        u.path_ += seg;
      }
    }
    u.query_ = std::move(p.query);
    u.fragment_ = std::move(p.fragment);
    return u;
  }
  static Parts parts(const Url& u) { return to_parts(u, u.has_host_, u.opaque_, u.path_); }
  static bool has_host(const Url& u) { return u.has_host_; }
};

Url Url::parse(std::string_view text) { return UrlAccess::from_parts(basic_parse(text, nullptr)); }

Url Url::join(std::string_view reference) const {
  const Parts base = UrlAccess::parts(*this);
  return UrlAccess::from_parts(basic_parse(reference, &base));
}

// Gives 0 when the URL names no port and its scheme has no default, as with "file".
std::uint16_t Url::port_or_default() const {
  if (port_) return *port_;
  return default_port(scheme_).value_or(0);
}

namespace {

std::string serialise(const Url& u, bool has_host, bool credentials) {
  std::string out = u.scheme() + ":";
  if (has_host) {
    out += "//";
    if (credentials && (!u.username().empty() || !u.password().empty())) {
      out += u.username();
      if (!u.password().empty()) out += ":" + u.password();
      out += '@';
    }
    out += u.host();
    if (u.port()) out += ":" + std::to_string(*u.port());
  } else if (!u.cannot_be_a_base() && u.path().size() > 1 && u.path()[0] == '/' && u.path()[1] == '/') {
    // Without this, a path such as "//x" with no host would be read back as the host x. Written
    // "foo:/.//x", it parses to the same path, since the dot segment is dropped.
    out += "/.";
  }
  out += u.path();
  if (u.query()) out += "?" + *u.query();
  if (u.fragment()) out += "#" + *u.fragment();
  return out;
}

}  // namespace

std::string Url::str() const { return serialise(*this, has_host_, true); }

std::string Url::str_without_credentials() const { return serialise(*this, has_host_, false); }

// Encodes one form value, not a whole URL. A space becomes '+', so a real plus has to be escaped:
// "a b+c" gives "a+b%2Bc". Other bytes outside letters, digits and "*-._" are escaped one by one,
// '~' included.
std::string form_urlencode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (c == ' ') {
      out += '+';
    } else if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '*' || c == '-' || c == '.' ||
               c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace corvala
