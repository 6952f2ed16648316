// Base64 of RFC 4648: the standard alphabet, "=" padding, no line breaks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvala {

std::string base64_encode(const void* data, std::size_t size);
inline std::string base64_encode(std::string_view bytes) { return base64_encode(bytes.data(), bytes.size()); }
inline std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  return base64_encode(bytes.data(), bytes.size());
}

// Nothing when the text is not padded standard Base64.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace corvala
