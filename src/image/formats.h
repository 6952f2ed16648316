// Image formats chosen by file extension, and decoding/encoding in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "image/pixels.h"

namespace corvala::image {

enum class Format : std::uint8_t {
  Png,
  Jpeg,
  Gif,
  WebP,
  Pnm,
  Tiff,
  Tga,
  Dds,
  Bmp,
  Ico,
  Hdr,
  OpenExr,
  Farbfeld,
  Avif,
  Qoi,
};

// The format of an extension, compared without regard to ASCII case.
std::optional<Format> format_from_extension(std::string_view ext);
std::string_view mime_type(Format f);
std::string_view format_name(Format f);

// Decodes by the given format (the content is never sniffed). Throws Error (Image).
Image decode(Format f, std::span<const std::uint8_t> bytes);
// Encodes with the format's default settings (JPEG quality 75). Throws Error (Image).
std::vector<std::uint8_t> encode(Format f, const Image& img);

}  // namespace corvala::image
