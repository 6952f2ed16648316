// The embedded interface files: a table of Brotli-compressed files by request path, the CSP
// hash sources of its scripts, and the rule by which the app origin serves them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvala::shell {

struct AssetEntry {
  std::string_view path;      // absolute request path, such as "/index.html"
  const unsigned char* data;  // one Brotli stream
  std::size_t size;
};

class AssetTable {
 public:
  // `entries` in any order; paths must be distinct.
  AssetTable(std::vector<AssetEntry> entries, std::vector<std::string> script_hashes);

  // The entry whose path equals `path` byte for byte.
  const AssetEntry* find(std::string_view path) const;
  // The file's plain bytes; nothing when absent or when its stream does not decode.
  std::optional<std::string> get(std::string_view path) const;
  // Every entry, sorted by path.
  const std::vector<AssetEntry>& entries() const { return entries_; }
  // The script hash sources, then the page's own inline-script hashes (our pages have none).
  std::vector<std::string> csp_hashes(std::string_view page) const;

 private:
  std::vector<AssetEntry> entries_;
  std::vector<std::string> script_hashes_;
};

// The table linked into the program (generated at build time).
const AssetTable& embedded_assets();

// Decodes one whole Brotli stream; nothing when it does not decode.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size);

// Media type of a file by its extension.
std::string_view mime_type_for(std::string_view path);

// The configured policy completed for a served page: 'self' (when absent) and every hash are
// added to the script-src directive.
std::string complete_csp(std::string_view policy, const std::vector<std::string>& hashes);

// The policy the application is configured with. The interface uses no frames, so none may be
// loaded; its one worker (the syntax highlighter) comes from its own origin.
inline constexpr std::string_view kConfiguredCsp =
    "script-src 'wasm-unsafe-eval'; frame-src 'none'; child-src 'none'; worker-src 'self'";

struct ServedAsset {
  std::string path;  // the table path that answered
  std::string body;
  std::string mime;
  std::optional<std::string> csp;  // the Content-Security-Policy header, for HTML pages
};

// Answers a request path of the app origin: the path loses one trailing "/" and its
// percent-escapes; then the path itself, the path + ".html", the path + "/index.html" and
// last "/index.html" are tried in turn. Nothing only when "/index.html" is missing too.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       std::string_view policy = kConfiguredCsp);

}  // namespace corvala::shell
