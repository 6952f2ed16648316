// The text of a reply body: the charset its Content-Type names, and the body decoded to UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvala {

// The encoding label that the Content-Type header names in its "charset" parameter; nothing
// when the header is empty, holds a byte other than printable ASCII or tab, is not a media
// type, or has no such parameter.
std::optional<std::string> content_type_charset(std::string_view content_type);

// The page body as UTF-8 text, decoded with the encoding that the header's charset names
// (UTF-8 when it names none or an unknown label); a byte order mark decides over the header and
// is dropped; malformed sequences become U+FFFD.
std::string decode_page_text(std::string_view body, std::string_view content_type);

}  // namespace corvala
