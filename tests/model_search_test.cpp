/*
 * Checks, with hand-written pages, how a search page body becomes model hits, and then how the
 * search request travels over loopback. The parsing tests pass body bytes and a content type
 * straight to parse_search_page, while narrower ones call the decoder, the charset reader or the
 * URL builder by themselves. The request tests script a FakeOllama at /search, run search_models
 * against its address and look at the hits, the recorded requests or the thrown Error. kFixture
 * serves both halves, so a change to its items also alters the count of five in the request test.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "commands/models/search_page.h"
#include "corvala_version.h"
#include "errors/error.h"
#include "http/charset.h"
#include "support/fake_ollama.h"
#include "support/harness.h"

namespace corvala {
namespace {

// Modelled on the library's search page: a list of hits, each a link with a title block
// (name, description) and a facts block (tags, then pulls / tag count / updated).
const char* kFixture = R"html(<!DOCTYPE html>
<html class="h-full"><head><meta charset="utf-8"><title>Search</title></head>
<body>
<header><ul role="list"><li><a href="/"><div><h2><span>not a hit</span></h2></div></a></li></ul></header>
<main>
<div id="searchresults">
  <ul role="list" class="grid">
    <li x-test-model class="flex">
      <a href="/library/llama3.1" class="group w-full">
        <div class="flex flex-col mb-1" title="llama3.1">
          <h2 class="truncate"><span x-test-search-response-title>llama3.1</span></h2>
          <p class="max-w-lg">Meta's model &amp; friends, <b>8B</b> to 405B &lt;big&gt;&nbsp;sizes.</p>
        </div>
        <div class="flex flex-col">
          <div class="flex flex-wrap space-x-2">
            <span class="inline-flex bg-indigo-50 text-indigo-600">tools</span>
            <span class="inline-flex bg-[#ddf4ff] text-blue-600">8b</span>
            <span>70b</span>
            <span class="INDIGO">405b</span>
          </div>
          <p class="my-1">
            <span class="flex"><span x-test-pull-count>96.2M</span><span>&nbsp;Pulls</span></span>
            <span class="flex"><span x-test-tag-count>93</span><span>&nbsp;Tags</span></span>
            <span class="flex"><span x-test-updated>11 months ago</span></span>
          </p>
        </div>
      </a>
    </li>
    <li><span>an item without a link</span></li>
    <li>
      <div><h2><span>name outside the link</span></h2></div>
      <a href="/library/nameless">
        <div><p>no name here</p></div>
        <div>
          <p><span><span>1K</span></span></p>
          <p><span><span>2K</span></span><span><span>5</span></span></p>
        </div>
      </a>
    </li>
    <li>
      <a href="/library/outer"><div><h2><span>outer</span></h2></div></a>
      <ul><li><a href="/library/inner"><div><h2><span>inner</span></h2><p>nested</p></div></a></li></ul>
    </li>
    <li><a href="/library/second-child"><img alt=""><div><h2><span>wrong position</span></h2></div></a></li>
  </ul>
</div>
</main>
</body></html>)html";

// The header list is outside searchresults and one item has no link, so neither yields a hit. The
// nested list does: inner follows outer as a hit of its own, and outer keeps a null description
// instead of taking the nested one.
TEST(SearchPage, FixtureHitsFollowTheSelectors) {
  const auto results = parse_search_page(kFixture, "text/html; charset=utf-8");
  const Json got = Json::parse(search_results_json(results).dump());
  // A missing description is null, while other missing texts are empty strings. The description is
  // inner HTML, with tags and entities left as they are. In the nameless item the first span of
  // both paragraphs matches, giving 1K followed by 2K, and the second paragraph's second span
  // gives 5. The class INDIGO does not make 405b a category, because the match is case-sensitive.
  // The last hit stays nameless since an image precedes its title block.
  const Json want = Json::parse(R"json([
    {"name":"llama3.1",
     "description":"Meta's model &amp; friends, <b>8B</b> to 405B &lt;big&gt;&nbsp;sizes.",
     "tags":[{"type":"category","content":"tools"},{"type":"parameter","content":"8b"},
             {"type":"parameter","content":"70b"},{"type":"parameter","content":"405b"}],
     "pulls":"96.2M","tagCount":"93","updated":"11 months ago"},
    {"name":"","description":"no name here","tags":[],"pulls":"1K2K","tagCount":"5","updated":""},
    {"name":"outer","description":null,"tags":[],"pulls":"","tagCount":"","updated":""},
    {"name":"inner","description":"nested","tags":[],"pulls":"","tagCount":"","updated":""},
    {"name":"","description":null,"tags":[],"pulls":"","tagCount":"","updated":""}
  ])json");
  EXPECT_EQ(got, want);
}

TEST(SearchPage, RecordsKeepTheirKeyOrder) {
  ModelSearchResult r;
  r.name = "n";
  r.tags.push_back({ModelSearchTagType::Category, "c"});
  EXPECT_EQ(search_results_json({r}).dump(),
            R"([{"name":"n","description":null,"tags":[{"type":"category","content":"c"}],)"
            R"("pulls":"","tagCount":"","updated":""}])");
}

// An empty list is a valid answer with no hits, whereas a page lacking the list is an error, so
// callers can tell no match from an unexpected page.
TEST(SearchPage, ListWithoutItemsIsEmptyAndNoListIsAParseFailure) {
  EXPECT_TRUE(parse_search_page(R"(<div id="searchresults"><ul role="list"></ul></div>)").empty());
  EXPECT_TRUE(parse_search_page(R"(<div id="searchresults"><ul role="list"><li>x</li></ul></div>)").empty());

  // These pages miss the list in different ways: no markup, an unrelated page, a list without the
  // role, a list that is not a direct child of the container, and a container with another id.
  const char* without_list[] = {
      "",
      "<html><body><p>Service unavailable</p></body></html>",
      R"(<div id="searchresults"><ul><li><a><div><h2><span>x</span></h2></div></a></li></ul></div>)",
      R"(<div id="searchresults"><div><ul role="list"><li><a>x</a></li></ul></div></div>)",
      R"(<div id="other"><ul role="list"><li><a>x</a></li></ul></div>)",
  };
  for (const char* page : without_list) {
    try {
      parse_search_page(page);
      ADD_FAILURE() << "parsed: " << page;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "HTML parsing failure") << page;
    }
  }
}

// Builds a minimal page that gives one hit, named m. The description goes in unescaped, so its
// bytes reach the decoder as given; the link has no href because a hit does not depend on one.
std::string page_with_description(const std::string& description) {
  return R"(<div id="searchresults"><ul role="list"><li><a><div><h2><span>m</span></h2><p>)" + description +
         "</p></div></a></li></ul></div>";
}

struct CharsetCase {
  const char* content_type;
  std::string body_description;  // bytes as sent
  std::string expected;          // UTF-8 inner HTML
};

TEST(SearchPage, BodyIsDecodedByHeaderCharsetOrBom) {
  const std::string bom16le = "\xFF\xFE";
  // An ISO-8859-1 label is read as windows-1252, so byte 0x80 turns into the euro sign. An unknown
  // label or an unusable header falls back to UTF-8, which is why the two bytes for é come through
  // those rows unchanged.
  const CharsetCase cases[] = {
      {"text/html; charset=utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/html", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/html; charset=ISO-8859-1", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},  // windows-1252
      {"text/html;charset=\"windows-1252\"", "caf\xE9", "caf\xC3\xA9"},
      {"text/html; charset=no-such-label", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/html; charset", "caf\xC3\xA9", "caf\xC3\xA9"},                      // not a media type
      {"garbage", "caf\xC3\xA9", "caf\xC3\xA9"},                                 // not a media type
      {"text/html; charset=iso-8859-1 \xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},  // not visible ASCII
      {"text/html; charset=utf-8", "bad \xFF end", "bad \xEF\xBF\xBD end"},      // malformed → U+FFFD
      {"text/html; charset=koi8-r", "\xC1", "\xD0\xB0"},                         // а
  };
  for (const auto& c : cases) {
    const auto r = parse_search_page(page_with_description(c.body_description), c.content_type);
    ASSERT_EQ(r.size(), 1u) << c.content_type;
    EXPECT_EQ(r[0].description.value_or("<none>"), c.expected) << c.content_type;
  }

  // A byte order mark decides whatever the header says, and is dropped.
  const std::string utf8_page = page_with_description("caf\xC3\xA9");
  std::string utf16le = bom16le;
  std::string utf16be = "\xFE\xFF";
  // Build UTF-16 pages from the ASCII page with "é" (U+00E9) spliced in.
  const std::string ascii = page_with_description("caf#");
  // The number sign occurs nowhere else in the page, so it marks just the place for é. The other
  // characters are ASCII and widen to one unit. é, 0x00E9, is appended as E9 00 to the
  // little-endian page and as 00 E9 to the big-endian one.
  for (char ch : ascii) {
    const char16_t u = ch == '#' ? u'\u00E9' : static_cast<char16_t>(ch);
    utf16le += static_cast<char>(u & 0xFF);
    utf16le += static_cast<char>(u >> 8);
    utf16be += static_cast<char>(u >> 8);
    utf16be += static_cast<char>(u & 0xFF);
  }
  // Each header contradicts the mark in its body, so the right text comes out only if the mark
  // wins.
  for (const auto& [page, ct] : std::vector<std::pair<std::string, std::string>>{
           {utf16le, "text/html; charset=utf-8"},
           {utf16be, "text/html; charset=windows-1252"},
           {"\xEF\xBB\xBF" + utf8_page, "text/html; charset=windows-1252"}}) {
    const auto r = parse_search_page(page, ct);
    ASSERT_EQ(r.size(), 1u) << ct;
    EXPECT_EQ(r[0].description.value_or("<none>"), "caf\xC3\xA9") << ct;
  }
}

TEST(SearchPage, MalformedSequencesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Bodies with zero bytes are built with an explicit length, as a plain literal would end at the
  // first zero. The bytes 3D D8 00 DE are the units D83D DE00, which join into one character. In
  // the odd-length body 00 41 gives A and the leftover byte gives one replacement.
  const std::tuple<std::string, const char*, std::string> cases[] = {
      {"a\xE0\x80z", "", "a" + fffd + fffd + "z"},   // overlong lead: each byte apart
      {"a\xF0\x9F\x98", "", "a" + fffd},             // truncated at the end: one
      {"\xED\xA0\x80", "", fffd + fffd + fffd},      // surrogate code point
      {"\xF0\x9F\x98\x80", "", "\xF0\x9F\x98\x80"},  // valid 4-byte sequence
      {std::string("\xFF\xFE"
                   "\x3D\xD8\x00\xDE",
                   6),
       "", "\xF0\x9F\x98\x80"},  // UTF-16LE pair
      {std::string("\xFF\xFE"
                   "\x00\xD8"
                   "A\x00",
                   6),
       "", fffd + "A"},  // lone lead surrogate
      {std::string("\xFE\xFF"
                   "\x00"
                   "A"
                   "\x00",
                   5),
       "", "A" + fffd},                               // odd byte count
      {"x", "text/html; charset=iso-2022-kr", fffd},  // the replacement encoding
  };
  for (const auto& [body, ct, want] : cases) EXPECT_EQ(decode_page_text(body, ct), want);
}

TEST(SearchPage, CharsetParameterOfTheMediaType) {
  // Parameter names match in any case, but the value is returned as written, so UTF-8 stays in
  // capitals; surrounding quotes are removed. An empty value, an unclosed quote or a control byte
  // in the type gives nothing instead of a partial label.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"text/html; charset=utf-8", "utf-8"},
      {"text/html;charset=UTF-8", "UTF-8"},
      {"text/html; CHARSET=\"latin1\"", "latin1"},
      {"text/html; q=1; charset=koi8-r", "koi8-r"},
      {"text/html", std::nullopt},
      {"", std::nullopt},
      {"text", std::nullopt},
      {"text/html; charset=", std::nullopt},
      {"text/html; charset=\"utf-8", std::nullopt},
      {"text/html\x01; charset=utf-8", std::nullopt},
  };
  for (const auto& [ct, want] : cases) EXPECT_EQ(content_type_charset(ct), want) << ct;
}

TEST(SearchPage, QueryIsFormEncoded) {
  // A space becomes a plus, so a real plus has to become %2B. The tilde is escaped while the
  // asterisk is not, which is where form encoding parts from plain percent encoding. Spaces at the
  // ends are kept.
  const std::pair<const char*, const char*> cases[] = {
      {"code llama", "https://ollama.com/search?q=code+llama"},
      {"a+b", "https://ollama.com/search?q=a%2Bb"},
      {" x ", "https://ollama.com/search?q=+x+"},
      {"", "https://ollama.com/search?q="},
      {"*-._~&=/", "https://ollama.com/search?q=*-._%7E%26%3D%2F"},
      {"\xC3\xA9", "https://ollama.com/search?q=%C3%A9"},
  };
  for (const auto& [kw, url] : cases) EXPECT_EQ(search_page_url(kModelLibrarySearchUrl, kw), url) << kw;

  try {
    search_page_url("not a url", "x");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Url);
    EXPECT_EQ(e.message(), "RelativeUrlWithoutBase");
  }
}

// ---- the request, over loopback ----

using testing::FakeOllama;
using testing::Script;

Script html_page(int status, std::string body, std::string content_type = "text/html; charset=utf-8") {
  Script s = Script::whole(status, std::move(body));
  s.content_type = std::move(content_type);
  return s;
}

TEST(SearchRequest, FetchesTheQueryAndParsesWhateverTheStatus) {
  FakeOllama site;
  const std::string base = site.base_url() + "/search";
  // The 503 goes with a usable page: hits are expected all the same, so the status does not decide
  // whether the body is parsed.
  site.on("GET", "/search", html_page(503, kFixture));

  const auto results = search_models("code llama", base);
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0].name, "llama3.1");
  for (const char* kw : {"a+b", "", " x "}) search_models(kw, base);

  const auto requests = site.requests("/search");
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/search?q=code+llama");
  EXPECT_EQ(requests[1].target, "/search?q=a%2Bb");
  EXPECT_EQ(requests[2].target, "/search?q=");
  EXPECT_EQ(requests[3].target, "/search?q=+x+");
  EXPECT_EQ(requests[0].body, "");
  // A match of rfind at position 0 means that the header starts with this prefix; what follows the
  // parenthesis is left open.
  EXPECT_EQ(requests[0].headers.at("user-agent").rfind(std::string("corvala/") + kVersion + " (", 0), 0u);
}

TEST(SearchRequest, HeaderCharsetDecidesTheDecoding) {
  FakeOllama site;
  const std::string base = site.base_url() + "/search";
  // The lone byte E9 is é in the header's charset but malformed as UTF-8, so this passes only if
  // the response header reaches the decoder.
  site.on("GET", "/search", html_page(200, page_with_description("caf\xE9"), "text/html; charset=ISO-8859-1"));
  auto r = search_models("x", base);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].description.value_or(""), "caf\xC3\xA9");
}

TEST(SearchRequest, FailuresKeepTheirVariants) {
  FakeOllama site;
  const std::string base = site.base_url() + "/search";
  site.on("GET", "/search", html_page(200, "<html><body>maintenance</body></html>"));
  try {
    search_models("x", base);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::HtmlParse);
  }

  std::string gone_base;
  {
    // The server lives just for this block. Once it is destroyed, its address is kept but nothing
    // answers there, so the request fails at the connection.
    FakeOllama gone;
    gone_base = gone.base_url() + "/search";
  }
  try {
    search_models("x", gone_base);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Http);
  }
}

TEST(SearchCommand, KeywordMustBeAString) {
  testing::TestEnv env;
  // The keyword is missing, a number and null in turn; each is refused through the call's result,
  // with an error that names the argument.
  for (const Json& args : {Json::object(), Json{{"keyword", 3}}, Json{{"keyword", nullptr}}}) {
    auto r = env.call("search_model", args);
    EXPECT_FALSE(r.ok) << args;
    EXPECT_NE(r.error().find("keyword"), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace corvala
