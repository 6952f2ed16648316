// One decoder and encoder per format; internal to the image formats.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/pixels.h"

namespace corvala::image::codec {

using Bytes = std::span<const std::uint8_t>;
using Out = std::vector<std::uint8_t>;

// Neither failure function returns, so a caller needs no fallback value after a failed check.
[[noreturn]] void decoding_failed(std::string_view format, std::string_view why);
[[noreturn]] void encoding_failed(std::string_view format, std::string_view why);

// Decoders take a view that does not own its bytes, so the input must stay alive during the call;
// encoders return a buffer of their own.
Image decode_png(Bytes in);
Out encode_png(const Image& img);
Image decode_jpeg(Bytes in);
Out encode_jpeg(const Image& img, int quality);
Image decode_gif(Bytes in);
Out encode_gif(const Image& img);
Image decode_webp(Bytes in);
Out encode_webp(const Image& img);
Image decode_pnm(Bytes in);
Out encode_pnm(const Image& img);
Image decode_tiff(Bytes in);
Out encode_tiff(const Image& img);
Image decode_tga(Bytes in);
Out encode_tga(const Image& img);
Image decode_dds(Bytes in);
Image decode_bmp(Bytes in);
Out encode_bmp(const Image& img);
Image decode_ico(Bytes in);
Out encode_ico(const Image& img);
Image decode_hdr(Bytes in);
Out encode_hdr(const Image& img);
Image decode_exr(Bytes in);
Out encode_exr(const Image& img);
Image decode_farbfeld(Bytes in);
Out encode_farbfeld(const Image& img);
Image decode_qoi(Bytes in);
Out encode_qoi(const Image& img);

// Big-endian and little-endian helpers.
inline std::uint32_t be32(const std::uint8_t* p) {
  // The caller must provide four readable bytes. Each is widened before shifting, since a first
  // byte of 0x80 or more would not fit a signed int when shifted by 24.
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
// Bytes 0x34 0x12 give 0x1234.
inline std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
// Appends the highest byte first: 0x01020304 becomes 01 02 03 04.
inline void put_be32(Out& o, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) o.push_back(std::uint8_t(v >> s));
}
// Keeps only the low 16 bits; anything above them is dropped silently.
inline void put_le16(Out& o, std::uint32_t v) {
  o.push_back(std::uint8_t(v));
  o.push_back(std::uint8_t(v >> 8));
}
// Lowest byte first, so 0x01020304 becomes 04 03 02 01.
inline void put_le32(Out& o, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) o.push_back(std::uint8_t(v >> s));
}

}  // namespace corvala::image::codec
