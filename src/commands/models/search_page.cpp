/*
 * Turns the library's search page into result records. The address is built from the keyword, the
 * body is fetched and decoded to UTF-8, and a Document parses it and numbers its nodes in document
 * order. Every selector then runs once over the whole page, and its sorted matches go into a
 * MatchSet. From there on, a lookup such as "the name inside this link" is a binary search over
 * node numbers, not another selector run. The compiled selectors are shared by all calls, while
 * the rest lives for one parse.
 */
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
#include "http/charset.h"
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
  // Stays last: it sizes the selector, compiled list and match arrays.
  kSelectorCount,
};

// Indexed by SelectorRole, so the order here must follow the enum. The texts are matched against
// the whole page, not relative to a result; parse_search_page and parse_search_item narrow the
// matches by scope afterwards.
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
      // The flag is tested as well as the pointer and the status, so a list marked as bad stops
      // the setup instead of quietly matching nothing.
      if (!lists[i] || status != MyCORE_STATUS_OK || (lists[i]->flags & MyCSS_SELECTORS_FLAGS_SELECTOR_BAD)) {
        throw std::runtime_error(std::string("bad selector ") + kSelectorTexts[i]);
      }
    }
  }
};

// The first call compiles the selectors and concurrent first calls wait for it. If the constructor
// throws, the static stays uninitialised and the next call tries again.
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
  // A node numbered 5 with three descendants has begin 5 and end 9; the descendants hold 6 to 8.
  // Being inside a node is therefore a plain range test.
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last descendant
};

// Owns the parser, the tree and the numbering. Node pointers handed out belong to the tree and are
// valid only while the Document lives.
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
    // Needs the finished tree, and must come before span() or matches(), which look nodes up with
    // at() and throw for one without a number.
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
      // The pointers are copied out before the collection that lists them is destroyed; the nodes
      // themselves stay with the tree.
      out.assign(found->list, found->list + found->length);
      myhtml_collection_destroy(found);
    }
    // Sorting puts repeats side by side, which std::unique needs, and gives MatchSet the ascending
    // order its binary searches rely on.
    std::sort(out.begin(), out.end(), [this](auto* a, auto* b) { return spans_.at(a).begin < spans_.at(b).begin; });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

 private:
  // `open` holds the path from the root to the current node. A node gets its begin when pushed and
  // its end when popped, after its whole subtree. For a root with children A and C, where A has a
  // child B, the begins are root 0, A 1, B 2, C 3 and the ends are B 3, A 3, C 4, root 4.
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

  // Declared before the tree so that it is destroyed after it: the tree was initialised with this
  // parser object.
  std::unique_ptr<myhtml_t, MyhtmlDeleter> html_;
  std::unique_ptr<myhtml_tree_t, TreeDeleter> tree_;
  std::unordered_map<myhtml_tree_node_t*, Span> spans_;
};

// The matches of one selector, looked up inside a scope.
class MatchSet {
 public:
  // `nodes` must be in document order, as Document::matches returns them. `begins_` runs parallel
  // to `nodes_`, so an index found in one is valid in the other.
  MatchSet(const Document& doc, std::vector<myhtml_tree_node_t*> nodes) : nodes_(std::move(nodes)) {
    begins_.reserve(nodes_.size());
    for (auto* n : nodes_) begins_.push_back(doc.span(n).begin);
  }

  // The matches among the scope's descendants (the scope itself excluded), in document order.
  std::pair<std::size_t, std::size_t> inside(Span scope) const {
    // The result is a half-open index range. With begins 2, 6, 9, 14 and the scope {6, 12},
    // upper_bound skips the scope's own 6 and gives 2, lower_bound gives 3, so only the match at 9
    // is inside.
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

// The serializer may call this several times for one node, so the pieces are appended; `ctx` is
// the output string.
mystatus_t append_to_string(const char* buffer, std::size_t size, void* ctx) {
  static_cast<std::string*>(ctx)->append(buffer, size);
  return MyCORE_STATUS_OK;
}

// The fragment serialization of the node's children.
std::string inner_html(myhtml_tree_node_t* node) {
  std::string out;
  // Starting at the children leaves out the node's own tag: <span>7<b>B</b></span> gives
  // 7<b>B</b>.
  for (auto* child = myhtml_node_child(node); child; child = myhtml_node_next(child)) {
    myhtml_serialization_tree_callback(child, append_to_string, &out);
  }
  return out;
}

// A substring test, so a class such as "bg-indigo-50" counts. A missing class attribute, or one
// without a value, gives false.
bool class_mentions_indigo(myhtml_tree_node_t* node) {
  auto* attr = myhtml_attribute_by_key(node, "class", 5);
  if (!attr) return false;
  std::size_t len = 0;
  const char* value = myhtml_attribute_value(attr, &len);
  return value && std::string_view(value, len).find("indigo") != std::string_view::npos;
}

// Keeps a reference to the document, which must outlive it. All sets must be filled before the
// methods run, since they dereference them unchecked.
struct PageMatches {
  const Document& doc;
  std::array<std::unique_ptr<MatchSet>, kSelectorCount> sets;

  // Joins the inner HTML of every match without a separator; no match gives an empty string.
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
      tags.push_back(
          {class_mentions_indigo(el) ? ModelSearchTagType::Category : ModelSearchTagType::Parameter, inner_html(el)});
    }
    return tags;
  }

  // Fields are searched only inside the item's first link. An item without a link gives no record,
  // while a missing name leaves an empty string and a missing description stays unset.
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

}  // namespace

std::string search_page_url(std::string_view base, std::string_view keyword) {
  try {
    Url url = Url::parse(base);
    // Encoding the keyword first keeps its characters from ending the parameter: "a&b c" becomes
    // q=a%26b+c.
    url.set_query("q=" + form_urlencode(keyword));
    return url.str();
  } catch (const UrlParseError& e) {
    throw Error::url(e.kind);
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
  // A page without the list is an error, whereas a list without usable items returns an empty
  // vector.
  if (!list) throw Error(Error::Kind::HtmlParse);

  std::vector<ModelSearchResult> results;
  auto [a, b] = page.sets[kResultItem]->inside(doc.span(list));
  for (auto i = a; i < b; ++i) {
    if (auto r = page.parse_search_item(page.sets[kResultItem]->at(i))) results.push_back(std::move(*r));
  }
  return results;
}

std::vector<ModelSearchResult> search_models(std::string_view keyword, std::string_view base) {
  // Built before the request, so a base that does not parse throws without any network traffic.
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
  // An absent description is passed on as absent, unlike the other texts, which are written as
  // empty strings.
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
