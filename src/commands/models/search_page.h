// The model library's search page: its address for a keyword, the decoding of its body, and
// the scraping of its result list into records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace corvala {

// The library's search page; the keyword goes into the query key "q".
inline constexpr std::string_view kModelLibrarySearchUrl = "https://ollama.com/search";

enum class ModelSearchTagType { Category, Parameter };

struct ModelSearchTag {
  ModelSearchTagType type = ModelSearchTagType::Parameter;
  std::string content;  // inner HTML of the tag element

  OJson to_json() const;
};

// One hit. Every text is the page's own inner HTML: entities stay escaped, markup stays.
struct ModelSearchResult {
  std::string name;
  std::optional<std::string> description;
  std::vector<ModelSearchTag> tags;
  std::string pulls;
  std::string tag_count;
  std::string updated;

  OJson to_json() const;
};

// `base` with the query "q=<keyword>" written as application/x-www-form-urlencoded.
// Throws Error(Url) when `base` does not parse.
std::string search_page_url(std::string_view base, std::string_view keyword);

// Decodes a page body (decode_page_text), parses it as an HTML document and collects the
// result list. Throws Error(HtmlParse) when the page has no result list.
std::vector<ModelSearchResult> parse_search_page(std::string_view body, std::string_view content_type = {});

// GET of the search page below `base` through the shared web client, then parse_search_page.
// Throws Error(Url), Error(Http) or Error(HtmlParse).
std::vector<ModelSearchResult> search_models(std::string_view keyword, std::string_view base = kModelLibrarySearchUrl);

OJson search_results_json(const std::vector<ModelSearchResult>& results);

}  // namespace corvala
