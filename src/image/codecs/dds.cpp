// DirectDraw Surface, decoding only: the first surface of BC1/BC2/BC3 (DXT1/3/5) or of
// uncompressed data described by bit masks, as 8-bit RGBA.
#include <cstring>

#include "image/codecs/codecs.h"

namespace corvala::image::codec {

namespace {

// Chooses the path in decode_dds. Masks covers uncompressed pixels, both those read through bit
// masks and the DX10 ones that are copied straight.
enum class Kind { Bc1, Bc2, Bc3, Masks };

// Puts the first character in the lowest byte, so the result compares directly with a code read by
// le32.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return std::uint32_t(s[0]) | (std::uint32_t(s[1]) << 8) | (std::uint32_t(s[2]) << 16) | (std::uint32_t(s[3]) << 24);
}

// Widens 5, 6 and 5 bits to 8 with rounding, by adding half the divisor first. A red of 16 gives
// (16 * 255 + 15) / 31 = 132, and 31 gives exactly 255.
void rgb565(std::uint16_t v, std::uint8_t out[3]) {
  const unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
  out[0] = std::uint8_t((r * 255 + 15) / 31);
  out[1] = std::uint8_t((g * 255 + 31) / 63);
  out[2] = std::uint8_t((b * 255 + 15) / 31);
}

// The colour part of a block: 4 × 4 RGBA.
void colour_block(const std::uint8_t* b, bool bc1, std::uint8_t out[16][4]) {
  const std::uint16_t c0 = le16(b), c1 = le16(b + 2);
  std::uint8_t pal[4][4];
  rgb565(c0, pal[0]);
  rgb565(c1, pal[1]);
  pal[0][3] = pal[1][3] = 255;
  // In BC1 the order of the two end colours selects the mode: c0 > c1 means four opaque colours,
  // otherwise three colours plus a transparent one. BC2 and BC3 use four colours whatever the
  // order.
  if (!bc1 || c0 > c1) {
    for (int c = 0; c < 3; ++c) {
      // The two colours at one and two thirds of the way, rounded. Ends of 255 and 0 give 170 and
      // 85.
      pal[2][c] = std::uint8_t((2 * pal[0][c] + pal[1][c] + 1) / 3);
      pal[3][c] = std::uint8_t((pal[0][c] + 2 * pal[1][c] + 1) / 3);
    }
    pal[2][3] = pal[3][3] = 255;
  } else {
    for (int c = 0; c < 3; ++c) pal[2][c] = std::uint8_t((pal[0][c] + pal[1][c]) / 2), pal[3][c] = 0;
    pal[2][3] = 255;
    pal[3][3] = 0;
  }
  const std::uint32_t bits = le32(b + 4);
  // Two bits per pixel, row by row from the lowest bits. All four bytes are copied, so separate
  // alpha has to be written after this call.
  for (int i = 0; i < 16; ++i) std::memcpy(out[i], pal[(bits >> (2 * i)) & 3], 4);
}

// Fills only the alpha byte of each pixel, so colour_block must have run on the same array before,
// or it would overwrite the result with 255.
void bc3_alpha(const std::uint8_t* b, std::uint8_t out[16][4]) {
  const unsigned a0 = b[0], a1 = b[1];
  unsigned pal[8] = {a0, a1};
  // The order of the ends selects the mode: six steps between them, or four steps plus fixed 0 and
  // 255. With 255 and 0 the first step is (6 * 255 + 3) / 7 = 219.
  if (a0 > a1) {
    for (int i = 1; i < 7; ++i) pal[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
  } else {
    for (int i = 1; i < 5; ++i) pal[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
    pal[6] = 0;
    pal[7] = 255;
  }
  // The 16 indices of three bits fill 48 bits and cross byte borders, so the six bytes are joined
  // into one integer first.
  std::uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= std::uint64_t(b[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) out[i][3] = std::uint8_t(pal[(bits >> (3 * i)) & 7]);
}

// Counts the zero bits below the mask. The test of m ends the loop for an empty mask, which gives
// 0.
unsigned mask_shift(std::uint32_t m) {
  unsigned s = 0;
  while (m && !(m & 1)) m >>= 1, ++s;
  return s;
}
// Scales the masked field to 0..255 with rounding; an empty mask gives 0. For mask 0x7C00 and
// value 0x4000 the shift is 10, the field 16 of 31, and the result 132. The 64-bit product leaves
// room for a mask of all 32 bits.
std::uint8_t from_mask(std::uint32_t v, std::uint32_t m) {
  if (!m) return 0;
  const unsigned s = mask_shift(m);
  const std::uint64_t max = m >> s;
  return std::uint8_t((std::uint64_t((v & m) >> s) * 255 + max / 2) / max);
}

}  // namespace

Image decode_dds(Bytes in) {
  // The magic and the 124-byte header make 128 bytes, so the fixed header reads below stay inside
  // the input.
  if (in.size() < 128 || std::memcmp(in.data(), "DDS ", 4) != 0 || le32(in.data() + 4) != 124) {
    decoding_failed("Dds", "not a DDS file");
  }
  // Header offsets count from after the magic. Height comes before width.
  const std::uint8_t* hd = in.data() + 4;
  const std::uint32_t h = le32(hd + 8), w = le32(hd + 12);
  const std::uint8_t* pf = hd + 72;
  const std::uint32_t pf_flags = le32(pf + 4), cc = le32(pf + 8), bits = le32(pf + 12);
  const std::uint32_t rm = le32(pf + 16), gm = le32(pf + 20), bm = le32(pf + 24), am = le32(pf + 28);
  std::size_t offset = 128;
  Kind kind = Kind::Masks;
  if (pf_flags & 0x4) {  // DDPF_FOURCC
    if (cc == fourcc("DXT1"))
      kind = Kind::Bc1;
    else if (cc == fourcc("DXT2") || cc == fourcc("DXT3"))
      kind = Kind::Bc2;
    else if (cc == fourcc("DXT4") || cc == fourcc("DXT5"))
      kind = Kind::Bc3;
    else if (cc == fourcc("DX10")) {
      // The extra DX10 header takes 20 bytes after the first 128 and moves the pixel data to 148.
      if (in.size() < 148) decoding_failed("Dds", "header too short");
      const std::uint32_t dxgi = le32(in.data() + 128);
      offset = 148;
      if (dxgi == 71 || dxgi == 72)
        kind = Kind::Bc1;
      else if (dxgi == 74 || dxgi == 75)
        kind = Kind::Bc2;
      else if (dxgi == 77 || dxgi == 78)
        kind = Kind::Bc3;
      else if (dxgi == 28 || dxgi == 29)
        kind = Kind::Masks;
      else
        decoding_failed("Dds", "unsupported DXGI format " + std::to_string(dxgi));
      // These pixels already have the output layout, so they are copied whole and the bit masks
      // are not consulted.
      if (kind == Kind::Masks) {
        check_decoded_size(w, h, 4, 1);
        const std::size_t need = std::size_t(w) * h * 4;
        if (in.size() - offset < need) decoding_failed("Dds", "image data too short");
        Image img(w, h, 4, SampleType::U8);
        std::memcpy(img.data.data(), in.data() + offset, need);
        return img;
      }
    } else {
      decoding_failed("Dds", "unsupported compression");
    }
  } else if (!(pf_flags & (0x40 | 0x20000 | 0x2)) || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
    decoding_failed("Dds", "unsupported pixel format");
  }
  check_decoded_size(w, h, 4, 1);
  Image img(w, h, 4, SampleType::U8);
  const std::uint8_t* data = in.data() + offset;
  const std::size_t avail = in.size() - offset;
  if (kind == Kind::Masks) {
    const unsigned bpp = bits / 8;
    const bool luminance = pf_flags & 0x20000;
    const bool alpha_only = (pf_flags & 0x2) && !(pf_flags & (0x40 | 0x20000));
    const bool has_alpha = (pf_flags & 0x1) || alpha_only;
    // Dividing the available bytes avoids a product of pixel count and pixel size that could
    // overflow.
    if (avail / bpp < std::size_t(w) * h) decoding_failed("Dds", "image data too short");
    for (std::size_t p = 0; p < std::size_t(w) * h; ++p) {
      std::uint32_t v = 0;
      // Joins the bytes lowest first, so the masks apply to the same value at each pixel size.
      for (unsigned k = 0; k < bpp; ++k) v |= std::uint32_t(data[p * bpp + k]) << (8 * k);
      std::uint8_t* o = &img.data[p * 4];
      if (alpha_only) {
        o[0] = o[1] = o[2] = 0;
      } else if (luminance) {
        o[0] = o[1] = o[2] = from_mask(v, rm);
      } else {
        o[0] = from_mask(v, rm), o[1] = from_mask(v, gm), o[2] = from_mask(v, bm);
      }
      // Without an alpha flag the mask is ignored and the pixel is opaque.
      o[3] = has_alpha ? from_mask(v, am) : 255;
    }
    return img;
  }
  // Partial blocks at the right and bottom are stored whole: a width of 5 takes two blocks.
  const std::size_t bw = (std::size_t(w) + 3) / 4, bh = (std::size_t(h) + 3) / 4;
  const std::size_t block = kind == Kind::Bc1 ? 8 : 16;
  if (avail / block < bw * bh) decoding_failed("Dds", "image data too short");
  std::uint8_t px[16][4];
  for (std::size_t by = 0; by < bh; ++by) {
    for (std::size_t bx = 0; bx < bw; ++bx) {
      const std::uint8_t* b = data + (by * bw + bx) * block;
      if (kind == Kind::Bc1) {
        colour_block(b, true, px);
      } else {
        // The first eight bytes of a BC2 or BC3 block hold alpha and the last eight hold colour.
        // Alpha goes second because colour_block sets it too.
        colour_block(b + 8, false, px);
        if (kind == Kind::Bc2) {
          // Four bits per pixel, low half of the byte first. Multiplying by 17 maps 0..15 exactly
          // onto 0..255.
          for (int i = 0; i < 16; ++i) px[i][3] = std::uint8_t(((b[i / 2] >> (4 * (i % 2))) & 15) * 17);
        } else {
          bc3_alpha(b, px);
        }
      }
      for (int i = 0; i < 16; ++i) {
        const std::size_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        // Drops the pixels of edge blocks that lie outside the image.
        if (x < w && y < h) std::memcpy(&img.data[(y * w + x) * 4], px[i], 4);
      }
    }
  }
  return img;
}

}  // namespace corvala::image::codec
