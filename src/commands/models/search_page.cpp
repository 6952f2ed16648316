#include "commands/models/search_page.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include <modest/finder/finder.h>
#include <mycss/mycss.h>
#include <mycss/selectors/init.h>
#include <myhtml/myhtml.h>
#include <myhtml/serialization.h>

#include "errors/error.h"
#include "http/url.h"
#include "utils/http.h"

namespace corvala {

namespace {

// ---- selectors ----

enum SelectorRole : std::size_t {
  kResultList,
  kResultItem,
  kLink,
  kName,
  kDescription,
  kTags,
  kPulls,
  kTagCount,
  kUpdated,
  kSelectorCount,
};

constexpr std::array<const char*, kSelectorCount> kSelectorTexts = {
    "#searchresults > ul[role=list]",
    "li",
    "a",
    "div:nth-child(1) > h2 > span",
    "div:nth-child(1) > p",
    "div:nth-child(2) > div > span",
    "div:nth-child(2) > p > span:nth-child(1) > span:nth-child(1)",
    "div:nth-child(2) > p > span:nth-child(2) > span:nth-child(1)",
    "div:nth-child(2) > p > span:nth-child(3) > span:nth-child(1)",
};

// Compiled once for the process and only read afterwards.
struct CompiledSelectors {
  mycss_t* css = nullptr;
  mycss_entry_t* entry = nullptr;
  std::array<mycss_selectors_list_t*, kSelectorCount> lists{};

  CompiledSelectors() {
    css = mycss_create();
    entry = mycss_entry_create();
    if (!css || mycss_init(css) != MyCORE_STATUS_OK || !entry || mycss_entry_init(css, entry) != MyCORE_STATUS_OK) {
      throw std::runtime_error("CSS parser could not be initialised");
    }
    for (std::size_t i = 0; i < kSelectorCount; ++i) {
      mystatus_t status = MyCORE_STATUS_OK;
      lists[i] = mycss_selectors_parse(mycss_entry_selectors(entry), MyENCODING_UTF_8, kSelectorTexts[i],
                                       std::strlen(kSelectorTexts[i]), &status);
      if (!lists[i] || status != MyCORE_STATUS_OK || (lists[i]->flags & MyCSS_SELECTORS_FLAGS_SELECTOR_BAD)) {
        throw std::runtime_error(std::string("bad selector ") + kSelectorTexts[i]);
      }
    }
  }
};

const CompiledSelectors& selectors() {
  static const CompiledSelectors compiled;
  return compiled;
}

// ---- the parsed document ----

struct MyhtmlDeleter {
  void operator()(myhtml_t* p) const { myhtml_destroy(p); }
};
struct TreeDeleter {
  void operator()(myhtml_tree_t* p) const { myhtml_tree_destroy(p); }
};
struct FinderDeleter {
  void operator()(modest_finder_t* p) const { modest_finder_destroy(p, true); }
};

// Document order of every node: its preorder index and the end of its subtree.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last descendant
};

class Document {
 public:
  // `text` is valid UTF-8.
  explicit Document(std::string_view text) {
    html_.reset(myhtml_create());
    if (!html_ || myhtml_init(html_.get(), MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyCORE_STATUS_OK) {
      throw std::runtime_error("HTML parser could not be initialised");
    }
    tree_.reset(myhtml_tree_create());
    if (!tree_ || myhtml_tree_init(tree_.get(), html_.get()) != MyCORE_STATUS_OK) {
      throw std::runtime_error("HTML tree could not be initialised");
    }
    // myhtml wants a non-null buffer even for an empty page.
    static const char kEmpty[] = "";
    const char* data = text.empty() ? kEmpty : text.data();
    if (myhtml_parse(tree_.get(), MyENCODING_UTF_8, data, text.size()) != MyCORE_STATUS_OK) {
      throw std::runtime_error("HTML parse failed");
    }
    number_nodes();
  }

  myhtml_tree_node_t* root() const { return myhtml_tree_get_document(tree_.get()); }
  Span span(myhtml_tree_node_t* n) const { return spans_.at(n); }

  // Every element of the document that matches `list`, in document order, without repeats.
  std::vector<myhtml_tree_node_t*> matches(mycss_selectors_list_t* list) const {
    std::unique_ptr<modest_finder_t, FinderDeleter> finder(modest_finder_create_simple());
    if (!finder) throw std::runtime_error("selector engine could not be initialised");
    myhtml_collection_t* found = nullptr;
    modest_finder_by_selectors_list(finder.get(), root(), list, &found);
    std::vector<myhtml_tree_node_t*> out;
    if (found) {
      out.assign(found->list, found->list + found->length);
      myhtml_collection_destroy(found);
    }
    std::sort(out.begin(), out.end(), [this](auto* a, auto* b) { return spans_.at(a).begin < spans_.at(b).begin; });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

 private:
  void number_nodes() {
    // Iterative preorder walk; pages can nest deeply.
    std::size_t next = 0;
    std::vector<myhtml_tree_node_t*> open;
    spans_.reserve(4096);
    myhtml_tree_node_t* top = root();
    spans_[top].begin = next++;
    open.push_back(top);
    myhtml_tree_node_t* cur = myhtml_node_child(top);
    while (!open.empty()) {
      if (cur) {
        spans_[cur].begin = next++;
        open.push_back(cur);
        cur = myhtml_node_child(cur);
      } else {
        myhtml_tree_node_t* done = open.back();
        open.pop_back();
        spans_[done].end = next;
        if (!open.empty()) cur = myhtml_node_next(done);
      }
    }
  }

  std::unique_ptr<myhtml_t, MyhtmlDeleter> html_;
  std::unique_ptr<myhtml_tree_t, TreeDeleter> tree_;
  std::unordered_map<myhtml_tree_node_t*, Span> spans_;
};

// The matches of one selector, looked up inside a scope.
class MatchSet {
 public:
  MatchSet(const Document& doc, std::vector<myhtml_tree_node_t*> nodes) : nodes_(std::move(nodes)) {
    begins_.reserve(nodes_.size());
    for (auto* n : nodes_) begins_.push_back(doc.span(n).begin);
  }

  // The matches among the scope's descendants (the scope itself excluded), in document order.
  std::pair<std::size_t, std::size_t> inside(Span scope) const {
    const auto first = std::upper_bound(begins_.begin(), begins_.end(), scope.begin) - begins_.begin();
    const auto last = std::lower_bound(begins_.begin(), begins_.end(), scope.end) - begins_.begin();
    return {static_cast<std::size_t>(first), static_cast<std::size_t>(std::max(first, last))};
  }
  myhtml_tree_node_t* at(std::size_t i) const { return nodes_[i]; }
  myhtml_tree_node_t* first_inside(Span scope) const {
    auto [a, b] = inside(scope);
    return a < b ? nodes_[a] : nullptr;
  }

 private:
  std::vector<myhtml_tree_node_t*> nodes_;
  std::vector<std::size_t> begins_;
};

mystatus_t append_to_string(const char* buffer, std::size_t size, void* ctx) {
  static_cast<std::string*>(ctx)->append(buffer, size);
  return MyCORE_STATUS_OK;
}

// The fragment serialization of the node's children.
std::string inner_html(myhtml_tree_node_t* node) {
  std::string out;
  for (auto* child = myhtml_node_child(node); child; child = myhtml_node_next(child)) {
    myhtml_serialization_tree_callback(child, append_to_string, &out);
  }
  return out;
}

bool class_mentions_indigo(myhtml_tree_node_t* node) {
  auto* attr = myhtml_attribute_by_key(node, "class", 5);
  if (!attr) return false;
  std::size_t len = 0;
  const char* value = myhtml_attribute_value(attr, &len);
  return value && std::string_view(value, len).find("indigo") != std::string_view::npos;
}

struct PageMatches {
  const Document& doc;
  std::array<std::unique_ptr<MatchSet>, kSelectorCount> sets;

  std::string collect_inner_html(SelectorRole role, Span link) const {
    std::string out;
    auto [a, b] = sets[role]->inside(link);
    for (auto i = a; i < b; ++i) out += inner_html(sets[role]->at(i));
    return out;
  }

  std::vector<ModelSearchTag> collect_highlight_tags(Span link) const {
    std::vector<ModelSearchTag> tags;
    auto [a, b] = sets[kTags]->inside(link);
    for (auto i = a; i < b; ++i) {
      auto* el = sets[kTags]->at(i);
      tags.push_back({class_mentions_indigo(el) ? ModelSearchTagType::Category : ModelSearchTagType::Parameter,
                      inner_html(el)});
    }
    return tags;
  }

  std::optional<ModelSearchResult> parse_search_item(myhtml_tree_node_t* item) const {
    auto* link_node = sets[kLink]->first_inside(doc.span(item));
    if (!link_node) return std::nullopt;
    const Span link = doc.span(link_node);
    ModelSearchResult r;
    if (auto* name = sets[kName]->first_inside(link)) r.name = inner_html(name);
    if (auto* desc = sets[kDescription]->first_inside(link)) r.description = inner_html(desc);
    r.tags = collect_highlight_tags(link);
    r.pulls = collect_inner_html(kPulls, link);
    r.tag_count = collect_inner_html(kTagCount, link);
    r.updated = collect_inner_html(kUpdated, link);
    return r;
  }
};

// ---- encoding ----

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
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
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

// Labels of the Encoding Standard's "replacement" encoding: the whole input is one U+FFFD.
bool is_replacement_label(const std::string& label) {
  static const char* kLabels[] = {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr",
                                  "replacement"};
  return std::any_of(std::begin(kLabels), std::end(kLabels), [&](const char* l) { return label == l; });
}

constexpr char32_t kReplacement = 0xFFFD;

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

// The Encoding Standard's UTF-8 decoder: each maximal invalid subpart becomes one U+FFFD.
std::string decode_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  char32_t cp = 0;
  int needed = 0, seen = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (needed == 0) {
      if (b <= 0x7F) {
        out += static_cast<char>(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        append_utf8(out, kReplacement);
      }
      continue;
    }
    if (b < lower || b > upper) {
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      append_utf8(out, kReplacement);
      --i;  // the byte starts afresh
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      append_utf8(out, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed) append_utf8(out, kReplacement);
  return out;
}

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
        append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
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
  if (lead_byte >= 0 || lead_surrogate >= 0) append_utf8(out, kReplacement);
  return out;
}

// Single- and multi-byte legacy encodings through the library's byte decoders.
std::string decode_legacy(std::string_view in, myencoding_t encoding) {
  const myencoding_custom_f decode = myencoding_get_function_by_id(encoding);
  if (!decode) return decode_utf8(in);
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  myencoding_result_t state;
  myencoding_result_clean(&state);
  bool pending = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto b = static_cast<unsigned char>(in[i]);
    switch (decode(b, &state)) {
      case MyENCODING_STATUS_CONTINUE:
        pending = true;
        continue;
      case MyENCODING_STATUS_OK:
      case MyENCODING_STATUS_DONE: {
        const auto cp = static_cast<char32_t>(state.result);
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
    if (name == "charset" && !charset) charset = std::move(value);
  }
  return charset;
}

std::string search_page_url(std::string_view base, std::string_view keyword) {
  try {
    Url url = Url::parse(base);
    url.set_query("q=" + form_urlencode(keyword));
    return url.str();
  } catch (const UrlParseError& e) {
    throw Error::url(e.kind);
  }
}

std::string decode_page_text(std::string_view body, std::string_view content_type) {
  myencoding_t encoding = MyENCODING_UTF_8;
  bool replacement = false;
  if (auto label = content_type_charset(content_type)) {
    const std::string key = ascii_lower(trim_ascii_ws(*label));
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
    case MyENCODING_UTF_8: return decode_utf8(body);
    case MyENCODING_UTF_16LE: return decode_utf16(body, true);
    case MyENCODING_UTF_16BE: return decode_utf16(body, false);
    default: return decode_legacy(body, encoding);
  }
}

std::vector<ModelSearchResult> parse_search_page(std::string_view body, std::string_view content_type) {
  const std::string text = decode_page_text(body, content_type);
  const CompiledSelectors& sel = selectors();
  Document doc(text);
  PageMatches page{doc, {}};
  for (std::size_t i = 0; i < kSelectorCount; ++i) {
    page.sets[i] = std::make_unique<MatchSet>(doc, doc.matches(sel.lists[i]));
  }

  auto* list = page.sets[kResultList]->first_inside(doc.span(doc.root()));
  if (!list) throw Error(Error::Kind::HtmlParse);

  std::vector<ModelSearchResult> results;
  auto [a, b] = page.sets[kResultItem]->inside(doc.span(list));
  for (auto i = a; i < b; ++i) {
    if (auto r = page.parse_search_item(page.sets[kResultItem]->at(i))) results.push_back(std::move(*r));
  }
  return results;
}

std::vector<ModelSearchResult> search_models(std::string_view keyword, std::string_view base) {
  const std::string url = search_page_url(base, keyword);
  const WebResponse response = http_client().get(url);
  return parse_search_page(response.body, response.content_type);
}

OJson ModelSearchTag::to_json() const {
  OJson j = OJson::object();
  j["type"] = type == ModelSearchTagType::Category ? "category" : "parameter";
  j["content"] = content;
  return j;
}

OJson ModelSearchResult::to_json() const {
  OJson j = OJson::object();
  j["name"] = name;
  j["description"] = opt_json(description);
  OJson t = OJson::array();
  for (const auto& tag : tags) t.push_back(tag.to_json());
  j["tags"] = std::move(t);
  j["pulls"] = pulls;
  j["tagCount"] = tag_count;
  j["updated"] = updated;
  return j;
}

OJson search_results_json(const std::vector<ModelSearchResult>& results) {
  OJson arr = OJson::array();
  for (const auto& r : results) arr.push_back(r.to_json());
  return arr;
}

}  // namespace corvala
