// Images sent back to the interface for a path or a clipboard reference.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace corvala {

struct Base64ImagePayload {
  std::string path;
  std::optional<std::string> mime;
  std::string base64;
  OJson to_json() const;  // {path, mime, base64}
};

// The PNG preview, fitted into 200 × 200, of a pasted image; the cache entry stays. Throws
// Error (NotExists when the entry is gone, Message "Invalid clipboard image data").
Base64ImagePayload clipboard_thumbnail(std::string_view reference);
// The PNG preview, fitted into 200 × 200, of a file or a clipboard reference. Throws Error.
Base64ImagePayload thumbnail_base64(const std::string& path);
// The file fitted into 1024 × 1024 in the format of its extension; mime null and empty Base64
// when the extension names no format (the file is then not touched). Throws Error.
Base64ImagePayload compressed_image_base64(const std::string& path);

}  // namespace corvala
