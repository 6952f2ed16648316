/*
 * Reads the best entry of an icon directory and writes icons with one entry. An entry is either a
 * complete PNG, passed on to decode_png, or a bare bitmap without a file header, which decode_dib
 * turns into RGBA. Encoding always embeds the output of encode_png behind a fixed directory.
 */
#include <cstring>

#include "image/codecs/codecs.h"

namespace corvala::image::codec {

namespace {

// A device-independent bitmap inside an icon: the colour image with doubled height, then the
// 1-bit transparency mask.
Image decode_dib(Bytes d) {
  if (d.size() < 40) decoding_failed("Ico", "bitmap header too short");
  const std::uint32_t header = le32(d.data());
  const std::int32_t w = std::int32_t(le32(d.data() + 4));
  const std::int32_t h2 = std::int32_t(le32(d.data() + 8));
  const unsigned bpp = le16(d.data() + 14);
  const std::uint32_t compression = le32(d.data() + 16);
  std::uint32_t colors = le32(d.data() + 32);
  if (header < 40 || header > d.size() || w <= 0 || h2 <= 0 || compression != 0) {
    decoding_failed("Ico", "unsupported bitmap");
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) decoding_failed("Ico", "unsupported bit depth");
  // The stored height counts the colour rows and the mask rows: 64 means an image 32 high.
  const std::uint32_t h = std::uint32_t(h2) / 2;
  check_decoded_size(std::uint32_t(w), h, 4, 1);
  // Zero stands for a full palette, such as 16 colours at 4 bits.
  if (bpp <= 8 && colors == 0) colors = 1u << bpp;
  const std::size_t palette_at = header;
  const std::size_t pixels_at = palette_at + (bpp <= 8 ? std::size_t(colors) * 4 : 0);
  // Rows are padded to whole groups of four bytes. Five pixels of 24 bits are 15 bytes and take
  // 16.
  const std::size_t stride = (std::size_t(w) * bpp + 31) / 32 * 4;
  const std::size_t mask_stride = (std::size_t(w) + 31) / 32 * 4;
  const std::size_t mask_at = pixels_at + stride * h;
  // The start is tested first so that the subtraction cannot wrap.
  if (pixels_at > d.size() || d.size() - pixels_at < stride * h) decoding_failed("Ico", "bitmap data too short");
  // A missing or short mask is not an error; it is simply not applied.
  const bool has_mask = d.size() >= mask_at + mask_stride * h;
  Image img(std::uint32_t(w), h, 4, SampleType::U8);
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    // Rows are stored from the bottom up, so y = 0 reads the last one.
    const std::uint8_t* row = d.data() + pixels_at + std::size_t(h - 1 - y) * stride;
    for (std::uint32_t x = 0; x < std::uint32_t(w); ++x) {
      std::uint8_t* p = &img.data[(std::size_t(y) * w + x) * 4];
      if (bpp <= 8) {
        const unsigned bit = x * bpp;
        // Pixels start at the high bits of a byte. At 4 bits, x = 0 shifts by 4 and x = 1 by 0.
        const unsigned idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // The palette may be smaller than the bit depth allows, so the index is checked before it
        // is used as an offset.
        if (idx >= colors) decoding_failed("Ico", "palette index out of range");
        const std::uint8_t* c = d.data() + palette_at + idx * 4;
        // Colours are stored as blue, green, red.
        p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 255;
      } else {
        const std::uint8_t* c = row + std::size_t(x) * (bpp / 8);
        p[0] = c[2], p[1] = c[1], p[2] = c[0];
        p[3] = bpp == 32 ? c[3] : 255;
        any_alpha |= bpp == 32 && c[3] != 0;
      }
    }
  }
  // A 32-bit image with its own alpha ignores the mask.
  if (has_mask && !(bpp == 32 && any_alpha)) {
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint8_t* row = d.data() + mask_at + std::size_t(h - 1 - y) * mask_stride;
      for (std::uint32_t x = 0; x < std::uint32_t(w); ++x) {
        // A set bit makes the pixel transparent; the colour bytes stay.
        if ((row[x / 8] >> (7 - x % 8)) & 1) img.data[(std::size_t(y) * w + x) * 4 + 3] = 0;
      }
    }
  }
  return img;
}

}  // namespace

// The largest entry of the directory (then the deepest).
Image decode_ico(Bytes in) {
  if (in.size() < 6 || le16(in.data()) != 0 || (le16(in.data() + 2) != 1 && le16(in.data() + 2) != 2)) {
    decoding_failed("Ico", "not an ICO file");
  }
  const unsigned count = le16(in.data() + 4);
  if (count == 0 || in.size() < 6 + 16u * count) decoding_failed("Ico", "invalid directory");
  std::size_t best = 0;
  std::uint64_t best_score = 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t* e = in.data() + 6 + 16 * i;
    // A side of 256 does not fit in the byte and is stored as 0.
    const std::uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    // The area sits above the low 16 bits, so these only decide between equal areas. 256 * 256
    // shifted by 16 is 2^32, which needs the 64-bit type. On a full tie the earlier entry stays.
    const std::uint64_t score = (w * h) << 16 | le16(e + 6);
    if (score > best_score) best_score = score, best = i;
  }
  const std::uint8_t* e = in.data() + 6 + 16 * best;
  const std::uint32_t size = le32(e + 8), offset = le32(e + 12);
  // Testing the offset first keeps the subtraction from wrapping.
  if (offset > in.size() || in.size() - offset < size) decoding_failed("Ico", "entry out of bounds");
  const Bytes data = in.subspan(offset, size);
  // The signature alone tells the two kinds of entry apart.
  if (data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return decode_png(data);
  return decode_dib(data);
}

// One entry holding the image as PNG; at most 256 pixels per side.
Out encode_ico(const Image& img) {
  if (img.width == 0 || img.height == 0 || img.width > 256 || img.height > 256) {
    encoding_failed("Ico", "ICO images must be at most 256 pixels per side");
  }
  const Out png = encode_png(img);
  Out o;
  // The directory header: a zero, type 1 and a count of one.
  put_le16(o, 0);
  put_le16(o, 1);
  put_le16(o, 1);
  o.push_back(std::uint8_t(img.width == 256 ? 0 : img.width));
  o.push_back(std::uint8_t(img.height == 256 ? 0 : img.height));
  o.push_back(0);
  o.push_back(0);
  put_le16(o, 1);
  put_le16(o, std::uint32_t(img.channels * sample_size(img.type) * 8));
  put_le32(o, std::uint32_t(png.size()));
  // The PNG follows the 6-byte header and the single 16-byte entry, so it starts at 22.
  put_le32(o, 22);
  o.insert(o.end(), png.begin(), png.end());
  return o;
}

}  // namespace corvala::image::codec
