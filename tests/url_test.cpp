/*
 * Checks the URL parser, the resolving of references against a base, and form encoding. The
 * expected results follow the general lines of the WHATWG URL rules: schemes such as http get
 * lenient slashes, default ports removed and hosts normalised, while an unknown scheme keeps its
 * host as written. Tables pair an input with the exact serialised text or with the kind of error,
 * and a failing row reports its input without stopping the rows after it.
 */
#include <gtest/gtest.h>

#include "http/url.h"

using namespace corvala;

namespace {

// An input and the full text that the parsed URL must serialise to.
struct ParseCase {
  const char* input;
  const char* href;
};

// An input that must be refused, with the reason the parser has to give.
struct FailCase {
  const char* input;
  UrlErrorKind kind;
};

// A base, a reference to resolve against it, and the serialised result.
struct JoinCase {
  const char* base;
  const char* reference;
  const char* href;
};

// Returns the kind of error that parsing throws. If the text parses, the failure is recorded here;
// Overflow is returned merely because a value is needed, and as no row expects it, the caller's
// comparison fails too.
UrlErrorKind parse_failure(const char* text) {
  try {
    Url::parse(text);
  } catch (const UrlParseError& e) {
    return e.kind;
  }
  ADD_FAILURE() << "parsed: " << text;
  return UrlErrorKind::Overflow;
}

}  // namespace

// Blanks around the text are cut, and tabs and line breaks inside it are removed. The last @ ends
// the credentials, so earlier ones become %40, and the first colon in them starts the password. A
// port is dropped only when it is the default of its own scheme: 80 goes for http but stays for
// https.
TEST(Url, ParseAndSerialise) {
  // Numeric hosts are read as IPv4 in decimal, octal or hex, and the last part fills the bytes
  // that are left: 0x7f.1, 0177.0.0.1 and 2130706433 all mean 127.0.0.1. In IPv6 the longest run
  // of zero groups turns into ::, the first one if two are equal, so 1:0:0:2::3:0 becomes
  // 1::2:0:0:3:0.
  const ParseCase cases[] = {
      {"http://127.0.0.1:11434", "http://127.0.0.1:11434/"},
      {"HTTP://Example.COM/a/b", "http://example.com/a/b"},
      {"  http://example.com/ \n", "http://example.com/"},
      {"ht\ttp://exa\nmple.com/p", "http://example.com/p"},
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"https://example.com:80/x", "https://example.com:80/x"},
      {"ws://h:80/", "ws://h/"},
      {"wss://h:443/", "wss://h/"},
      {"ftp://h:21/f", "ftp://h/f"},
      {"http://h:0080/", "http://h/"},
      {"http://h:/", "http://h/"},
      {"http://h:65535/", "http://h:65535/"},
      {"http://user:pa ss@h/", "http://user:pa%20ss@h/"},
      {"http://user@h/", "http://user@h/"},
      {"http://:pw@h/", "http://:pw@h/"},
      {"http://a@b@h/", "http://a%40b@h/"},
      {"http://a:b:c@h/", "http://a:b%3Ac@h/"},
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h/a/b/..", "http://h/a/"},
      {"http://h/a/%2e%2E/c", "http://h/c"},
      {"http://h/../../x", "http://h/x"},
      {"http://h/a/.", "http://h/a/"},
      {"http://h\\a\\b", "http://h/a/b"},
      {"http:\\\\h\\a", "http://h/a"},
      {"http:/h/p", "http://h/p"},
      {"http:///h/p", "http://h/p"},
      {"http:h/p", "http://h/p"},
      {"http://h/a b\"<>`{}^", "http://h/a%20b%22%3C%3E%60%7B%7D%5E"},
      {"http://h/caf\xc3\xa9", "http://h/caf%C3%A9"},
      {"http://h/p?q=a b&'\"#f g`", "http://h/p?q=a%20b&%27%22#f%20g%60"},
      {"http://h/p?", "http://h/p?"},
      {"http://h/p#", "http://h/p#"},
      {"http://h?x", "http://h/?x"},
      {"http://ex%41mple.com/", "http://example.com/"},
      {"http://192.168.0.1/", "http://192.168.0.1/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://[::1]:11434/", "http://[::1]:11434/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
      {"http://[::ffff:192.168.1.2]/", "http://[::ffff:c0a8:102]/"},
      {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
      {"http://[::]/", "http://[::]/"},
      {"localhost:11434", "localhost:11434"},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
      {"data:text/plain,a b", "data:text/plain,a b"},
      {"foo://Host:99/a/../b?q#f", "foo://Host:99/b?q#f"},
      {"foo:/a/b", "foo:/a/b"},
      {"foo:///a", "foo:///a"},
      {"foo://", "foo://"},
      {"foo:/.//p", "foo:/.//p"},
      {"file:///etc/hosts", "file:///etc/hosts"},
      {"file://localhost/etc", "file:///etc"},
      {"file://Server/share", "file://server/share"},
      {"file:c:/x", "file:///c:/x"},
      {"file:///C|/x/../..", "file:///C:/"},
  };
  for (const auto& c : cases) {
    // Caught per row, since an exception that escaped would end the test and skip the rest of the
    // table.
    try {
      EXPECT_EQ(Url::parse(c.input).str(), c.href) << c.input;
    } catch (const UrlParseError& e) {
      ADD_FAILURE() << c.input << " failed: " << e.what();
    }
  }
}

TEST(Url, Components) {
  const Url u = Url::parse("https://al%20ice:se:cret@[::1]:8443/a/b?x=1#top");
  EXPECT_EQ(u.scheme(), "https");
  // Components come back percent-encoded, not decoded.
  EXPECT_EQ(u.username(), "al%20ice");
  // Only the first colon splits user from password; the second belongs to the password and is
  // encoded as %3A.
  EXPECT_EQ(u.password(), "se%3Acret");
  EXPECT_EQ(u.host(), "[::1]");
  EXPECT_EQ(u.port(), std::optional<std::uint16_t>(8443));
  EXPECT_EQ(u.port_or_default(), 8443);
  EXPECT_EQ(u.path(), "/a/b");
  EXPECT_EQ(u.query(), std::optional<std::string>("x=1"));
  EXPECT_EQ(u.fragment(), std::optional<std::string>("top"));
  EXPECT_FALSE(u.cannot_be_a_base());
  EXPECT_EQ(u.str_without_credentials(), "https://[::1]:8443/a/b?x=1#top");

  // Without a port in the text, port() is empty and the default comes from the scheme.
  const Url plain = Url::parse("http://h");
  EXPECT_EQ(plain.port(), std::nullopt);
  EXPECT_EQ(plain.port_or_default(), 80);
  EXPECT_EQ(plain.query(), std::nullopt);

  // With no slashes after it, localhost is taken as the scheme and 11434 as an opaque path rather
  // than a port. The text therefore parses, but has no host and cannot serve as a base for paths.
  const Url opaque = Url::parse("localhost:11434");
  EXPECT_EQ(opaque.scheme(), "localhost");
  EXPECT_EQ(opaque.path(), "11434");
  EXPECT_EQ(opaque.host(), "");
  EXPECT_TRUE(opaque.cannot_be_a_base());

  Url q = Url::parse("http://h/p?old#f");
  q.set_query(std::string("a=1"));
  EXPECT_EQ(q.str(), "http://h/p?a=1#f");
  // Clearing the query removes the question mark too, and the fragment stays. That differs from an
  // empty query, which keeps its question mark in the parse table.
  q.set_query(std::nullopt);
  EXPECT_EQ(q.str(), "http://h/p#f");
}

// Each group of rows sits at the edge of something the parse table accepts: port 65536 is one past
// the highest, and 4294967296 is one past the largest 32-bit address. In 1.2.09 the leading zero
// announces octal, where 9 is no digit. Hosts are decoded before their characters are checked, so
// %20 and %25 fail as a blank and a percent sign would.
TEST(Url, ParseFailures) {
  const FailCase cases[] = {
      {"127.0.0.1:11434", UrlErrorKind::RelativeUrlWithoutBase},
      {"", UrlErrorKind::RelativeUrlWithoutBase},
      {"/api/tags", UrlErrorKind::RelativeUrlWithoutBase},
      {"1http://h/", UrlErrorKind::RelativeUrlWithoutBase},
      {"//h/p", UrlErrorKind::RelativeUrlWithoutBase},
      {"http://", UrlErrorKind::EmptyHost},
      {"http:///", UrlErrorKind::EmptyHost},
      {"http://:80/", UrlErrorKind::EmptyHost},
      {"http://user@/", UrlErrorKind::EmptyHost},
      {"https://?q", UrlErrorKind::EmptyHost},
      {"http://h:99999/", UrlErrorKind::InvalidPort},
      {"http://h:65536/", UrlErrorKind::InvalidPort},
      {"http://h:8a/", UrlErrorKind::InvalidPort},
      {"http://h:-1/", UrlErrorKind::InvalidPort},
      {"http://h:1:2/", UrlErrorKind::InvalidPort},
      {"http://[::1/", UrlErrorKind::InvalidIpv6Address},
      {"http://[::1::2]/", UrlErrorKind::InvalidIpv6Address},
      {"http://[1:2:3:4:5:6:7:8:9]/", UrlErrorKind::InvalidIpv6Address},
      {"http://[g::1]/", UrlErrorKind::InvalidIpv6Address},
      {"http://[::1.2.3]/", UrlErrorKind::InvalidIpv6Address},
      {"http://[1:2:3:4:5:6:7]/", UrlErrorKind::InvalidIpv6Address},
      {"http://1.2.3.256/", UrlErrorKind::InvalidIpv4Address},
      {"http://1.2.3.4.5/", UrlErrorKind::InvalidIpv4Address},
      {"http://4294967296/", UrlErrorKind::InvalidIpv4Address},
      {"http://256.1.1.1/", UrlErrorKind::InvalidIpv4Address},
      {"http://1.2.09/", UrlErrorKind::InvalidIpv4Address},
      {"http://a b/", UrlErrorKind::InvalidDomainCharacter},
      {"http://a<b/", UrlErrorKind::InvalidDomainCharacter},
      {"http://a%25b/", UrlErrorKind::InvalidDomainCharacter},
      {"http://a%20b/", UrlErrorKind::InvalidDomainCharacter},
      {"http://a^b/", UrlErrorKind::InvalidDomainCharacter},
      {"foo://a b/", UrlErrorKind::InvalidDomainCharacter},
      {"http://caf\xc3\xa9.example/", UrlErrorKind::IdnaError},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_failure(c.input), c.kind) << c.input;
  // The table has already shown that this input fails; what matters here is that what() spells out
  // the name of the kind.
  try {
    Url::parse("http://");
  } catch (const UrlParseError& e) {
    EXPECT_STREQ(e.what(), "EmptyHost");
  }
}

// How much of the base survives depends on how the reference starts. Two slashes keep only the
// scheme; one slash keeps credentials, host and port but drops the old path, query and fragment; a
// plain name replaces the last path segment, so d against /a/b/c gives /a/b/d. A leading ? keeps
// the path, and a leading # keeps the query as well.
TEST(Url, Join) {
  // Backslashes count as slashes when the base is http, and http:b is relative because it repeats
  // the scheme of the base. A file URL keeps its drive letter even when the reference starts at
  // the root. An opaque base such as localhost:11434 still takes a bare fragment or a complete
  // URL.
  const JoinCase cases[] = {
      {"http://127.0.0.1:11434", "/api/chat", "http://127.0.0.1:11434/api/chat"},
      {"http://u:p@h:1/base/dir/?q=1#f", "/api/chat", "http://u:p@h:1/api/chat"},
      {"http://h/a/b/c", "d", "http://h/a/b/d"},
      {"http://h/a/b/c", "../d", "http://h/a/d"},
      {"http://h/a/b/c", "./", "http://h/a/b/"},
      {"http://h/a/b/c", "?y", "http://h/a/b/c?y"},
      {"http://h/a/b/c?x", "#z", "http://h/a/b/c?x#z"},
      {"http://h/a/b/c?x", "", "http://h/a/b/c?x"},
      {"http://h/a", "//other:8080/p", "http://other:8080/p"},
      {"http://h/a", "https://x/y", "https://x/y"},
      {"http://h/a", "http:b", "http://h/b"},
      {"http://h/a", "\\\\x\\y", "http://x/y"},
      {"http://h/a/b", "/../../c", "http://h/c"},
      {"http://[::1]:11434/", "/api/tags", "http://[::1]:11434/api/tags"},
      {"foo://h/a/b", "c", "foo://h/a/c"},
      {"file:///a/b", "c", "file:///a/c"},
      {"file:///C:/a", "/b", "file:///C:/b"},
      {"localhost:11434", "#frag", "localhost:11434#frag"},
      {"localhost:11434", "http://h/", "http://h/"},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(Url::parse(c.base).join(c.reference).str(), c.href) << c.base << " + " << c.reference;
    } catch (const UrlParseError& e) {
      ADD_FAILURE() << c.base << " + " << c.reference << " failed: " << e.what();
    }
  }
}

// An opaque base has no path to resolve against, so any other relative reference is refused. A
// reference with a bad port or host fails with the same kind as it would when parsed alone.
TEST(Url, JoinFailures) {
  const struct {
    const char* base;
    const char* reference;
    UrlErrorKind kind;
  } cases[] = {
      {"localhost:11434", "/api/chat", UrlErrorKind::RelativeUrlWithCannotBeABaseBase},
      {"mailto:x@y", "z", UrlErrorKind::RelativeUrlWithCannotBeABaseBase},
      {"http://h/", "http://h:99999/", UrlErrorKind::InvalidPort},
      {"http://h/", "//[::1", UrlErrorKind::InvalidIpv6Address},
  };
  for (const auto& c : cases) {
    try {
      // Every base in the table parses by itself, so the error caught below comes from the join.
      Url::parse(c.base).join(c.reference);
      ADD_FAILURE() << c.base << " + " << c.reference;
    } catch (const UrlParseError& e) {
      EXPECT_EQ(e.kind, c.kind) << c.base << " + " << c.reference;
    }
  }
}

TEST(Url, FormUrlencode) {
  // A blank becomes a plus sign here, not %20 as in paths, which is why a real plus must be
  // written as %2B below.
  EXPECT_EQ(form_urlencode("llama 3.1"), "llama+3.1");
  EXPECT_EQ(form_urlencode("a&b=c/d?e#f+g"), "a%26b%3Dc%2Fd%3Fe%23f%2Bg");
  // Of this punctuation only the star, hyphen, dot and underscore stay as they are; even the tilde
  // is encoded.
  EXPECT_EQ(form_urlencode("*-._~!'()"), "*-._%7E%21%27%28%29");
  // Text outside ASCII is encoded byte by byte, so the two UTF-8 bytes of one letter give two
  // escapes.
  EXPECT_EQ(form_urlencode("caf\xc3\xa9"), "caf%C3%A9");
  EXPECT_EQ(form_urlencode(""), "");
}
