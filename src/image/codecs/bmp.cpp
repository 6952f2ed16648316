/*
 * Writes an image as an uncompressed BMP file. The pixels are first converted to 8-bit samples,
 * with three or four channels depending on alpha, and the sizes are computed and checked before
 * any header byte is written. Headers and rows are then appended in file order to one reserved
 * buffer.
 */
#include "image/codecs/codecs.h"

namespace corvala::image::codec {

// 24-bit BGR for images without alpha; 32-bit BGRA with a V4 header and bit masks otherwise.
Out encode_bmp(const Image& src) {
  const bool alpha = src.has_alpha();
  const Image img = convert(src, alpha ? 4 : 3, SampleType::U8);
  // BMP stores both dimensions as signed 32-bit values, and a negative height would mean top-down
  // rows.
  if (img.width == 0 || img.height == 0 || img.width > 0x7FFFFFFF || img.height > 0x7FFFFFFF) {
    encoding_failed("Bmp", "image dimensions are out of range");
  }
  const std::uint32_t bpp = alpha ? 32 : 24;
  // Rows are padded to a multiple of four bytes: 3 pixels at 24 bits take 9 bytes, giving a stride
  // of 12.
  const std::uint64_t stride = (std::uint64_t(img.width) * bpp / 8 + 3) / 4 * 4;
  const std::uint32_t info_size = alpha ? 108 : 40;
  const std::uint64_t data_size = stride * img.height;
  const std::uint64_t total = 14 + info_size + data_size;
  if (total > 0xFFFFFFFFull) encoding_failed("Bmp", "image too large");
  Out o;
  o.reserve(std::size_t(total));
  o.push_back('B');
  o.push_back('M');
  put_le32(o, std::uint32_t(total));
  put_le32(o, 0);
  put_le32(o, 14 + info_size);
  put_le32(o, info_size);
  put_le32(o, img.width);
  put_le32(o, img.height);  // bottom-up
  put_le16(o, 1);
  put_le16(o, bpp);
  put_le32(o, alpha ? 3 : 0);  // BI_BITFIELDS : BI_RGB
  put_le32(o, std::uint32_t(data_size));
  put_le32(o, 2835);  // 72 dpi
  put_le32(o, 2835);
  put_le32(o, 0);
  put_le32(o, 0);
  if (alpha) {
    put_le32(o, 0x00FF0000);
    put_le32(o, 0x0000FF00);
    put_le32(o, 0x000000FF);
    put_le32(o, 0xFF000000);
    put_le32(o, 0x73524742);                      // 'sRGB'
    // These 48 bytes bring the header to its declared 108.
    for (int i = 0; i < 12; ++i) put_le32(o, 0);  // endpoints and gamma
  }
  const unsigned c = img.channels;
  for (std::uint32_t row = img.height; row-- > 0;) {
    const std::uint8_t* p = img.data.data() + std::size_t(row) * img.row_bytes();
    std::size_t written = 0;
    for (std::uint32_t x = 0; x < img.width; ++x, p += c) {
      o.push_back(p[2]);
      o.push_back(p[1]);
      o.push_back(p[0]);
      if (alpha) o.push_back(p[3]);
      written += c;
    }
    for (; written < stride; ++written) o.push_back(0);
  }
  return o;
}

}  // namespace corvala::image::codec
