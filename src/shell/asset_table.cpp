/*
 * Keeps Brotli-compressed files in a table sorted by path and turns a request path into a
 * response. A request passes through serve_asset, which lists candidate paths, and
 * AssetTable::get, which finds the entry by binary search and unpacks it afresh on each call. The
 * path that answered, not the one requested, then decides the media type and whether complete_csp
 * builds a policy header. Failure at any step shows as an empty optional, which serve_asset takes
 * as a cue to try its next candidate.
 */
#include "shell/asset_table.h"

#include <algorithm>
#include <cctype>

#include <brotli/decode.h>

#include "http/url.h"

namespace corvala::shell {

AssetTable::AssetTable(std::vector<AssetEntry> entries, std::vector<std::string> script_hashes)
    : entries_(std::move(entries)), script_hashes_(std::move(script_hashes)) {
  // find searches by halves, so it depends on this order. Nothing changes entries_ after
  // construction, which also keeps the pointers find returns valid while the table stays in place.
  std::sort(entries_.begin(), entries_.end(), [](const AssetEntry& a, const AssetEntry& b) { return a.path < b.path; });
}

const AssetEntry* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  // lower_bound gives the first path not less than the wanted one, which may be a different, later
  // path, so equality still has to be tested.
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  const AssetEntry* e = find(path);
  if (!e) return std::nullopt;
  return brotli_decode(e->data, e->size);
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view /*page*/) const { return script_hashes_; }

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  // Only a starting capacity, taken from the compressed size; the string grows as output arrives.
  out.reserve(size);
  const uint8_t* next_in = data;
  size_t avail_in = size;
  uint8_t window[4096];
  BrotliDecoderResult r;
  // All input is handed over up front, so the loop repeats only while the decoder has more output
  // than the window holds. A truncated stream ends it by asking for more input, and the check
  // below then returns nothing.
  do {
    uint8_t* next_out = window;
    size_t avail_out = sizeof window;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // avail_out is the room left in the window, so the difference is what this round wrote.
    out.append(reinterpret_cast<const char*>(window), sizeof window - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // Trailing bytes after the stream's end make the stream invalid too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  struct Type {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html"},       {"htm", "text/html"},       {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},        {"json", "application/json"},
      {"map", "application/json"}, {"svg", "image/svg+xml"},   {"png", "image/png"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
      {"webp", "image/webp"},      {"avif", "image/avif"},     {"ico", "image/vnd.microsoft.icon"},
      {"bmp", "image/bmp"},        {"woff2", "font/woff2"},    {"woff", "font/woff"},
      {"ttf", "font/ttf"},         {"otf", "font/otf"},        {"wasm", "application/wasm"},
      {"txt", "text/plain"},       {"xml", "application/xml"}, {"webmanifest", "application/manifest+json"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so the file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  // The table's extensions are lowercase, so "PNG" matches "png". The lambda takes unsigned char
  // because tolower is undefined for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& t : kTypes) {
    if (t.ext == ext) return t.mime;
  }
  return "application/octet-stream";
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Sources of one directive's text ("script-src a b").
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    // Runs of spaces give no empty words. The views point into `s` and live no longer than its
    // text.
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::string complete_csp(std::string_view policy, const std::vector<std::string>& hashes) {
  std::vector<std::string> directives;
  bool found = false;
  std::size_t start = 0;
  // At the last directive `end` is the policy's size, so `start` becomes one past it and the loop
  // stops.
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view d = trim(policy.substr(start, end - start));
    start = end + 1;
    if (d.empty()) continue;
    auto words = split_words(d);
    // The whole name must match, so "script-src-elem" is copied unchanged.
    if (!words.empty() && words[0] == "script-src") {
      found = true;
      std::string text(d);
      // With one hash H, "script-src 'wasm-unsafe-eval'" becomes "script-src 'wasm-unsafe-eval'
      // 'self' H".
      if (std::find(words.begin(), words.end(), "'self'") == words.end()) text += " 'self'";
      for (const auto& h : hashes) text += " " + h;
      directives.push_back(std::move(text));
    } else {
      directives.emplace_back(d);
    }
  }
  // Without a script-src directive the hashes would have no place, so one is added at the end.
  if (!found) {
    std::string text = "script-src 'self'";
    for (const auto& h : hashes) text += " " + h;
    directives.push_back(std::move(text));
  }
  std::string out;
  for (std::size_t i = 0; i < directives.size(); ++i) {
    if (i) out += "; ";
    out += directives[i];
  }
  return out;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       std::string_view policy) {
  std::string_view p = request_path;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  std::vector<std::string> candidates;
  if (path.empty()) {
    candidates.push_back("/index.html");
  } else {
    // "/docs/" has become "docs" here, so the order is "/docs", "/docs.html", "/docs/index.html",
    // "/index.html".
    candidates.push_back("/" + path);
    candidates.push_back("/" + path + ".html");
    candidates.push_back("/" + path + "/index.html");
    candidates.push_back("/index.html");
  }
  for (const auto& c : candidates) {
    auto body = table.get(c);
    if (!body) continue;
    ServedAsset out;
    out.path = c;
    out.body = std::move(*body);
    out.mime = std::string(mime_type_for(c));
    // An unknown path answered by "/index.html" gets the policy too, as `c` is the path that
    // matched. The size test keeps the subtraction from wrapping.
    if (c.size() >= 5 && c.compare(c.size() - 5, 5, ".html") == 0) out.csp = complete_csp(policy, table.csp_hashes(c));
    return out;
  }
  return std::nullopt;
}

}  // namespace corvala::shell
