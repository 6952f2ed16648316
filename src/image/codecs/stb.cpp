// TGA, BMP (decoding) and Radiance HDR (encoding) through stb_image / stb_image_write, which the system's
// libstb provides compiled. stb identifies content by itself, so each call first checks that the
// bytes are of the format that the extension named.
#include <stb_image.h>
#include <stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "image/codecs/codecs.h"

namespace corvala::image::codec {

namespace {

// The length comes from strlen, so a magic with a zero byte inside would be cut short there. Input
// shorter than the magic is no match.
bool starts_with(Bytes in, const char* magic) {
  const std::size_t n = std::strlen(magic);
  return in.size() >= n && std::memcmp(in.data(), magic, n) == 0;
}

// Formats that stb_image would recognise before trying TGA, which has no signature.
bool other_stb_format(Bytes in) {
  if (in.size() >= 2 && in[0] == 0xFF && in[1] == 0xD8) return true;  // JPEG
  if (starts_with(in, "\x89PNG")) return true;
  if (starts_with(in, "BM") || starts_with(in, "GIF8") || starts_with(in, "8BPS")) return true;
  if (starts_with(in, "\x53\x80\xF6\x34")) return true;  // Softimage PIC
  if (starts_with(in, "P5") || starts_with(in, "P6")) return true;
  if (starts_with(in, "#?RADIANCE\n") || starts_with(in, "#?RGBE\n")) return true;
  return false;
}

struct StbFree {
  void operator()(void* p) const { stbi_image_free(p); }
};

// Shared by TGA and BMP. The header is parsed first, so that the declared size is checked before
// stb allocates pixels for it.
Image load_8bit(Bytes in, std::string_view name) {
  if (in.size() > 0x7FFFFFFF) decoding_failed(name, "file too large");
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(in.data(), int(in.size()), &w, &h, &comp)) decoding_failed(name, stbi_failure_reason());
  check_decoded_size(std::uint32_t(w), std::uint32_t(h), std::uint32_t(comp), 1);
  // The last argument, 0, keeps the file's own channel count, which comes back in comp. The image
  // is built from the values of this call, so its size agrees with the buffer copied below.
  std::unique_ptr<stbi_uc, StbFree> px(stbi_load_from_memory(in.data(), int(in.size()), &w, &h, &comp, 0));
  if (!px) decoding_failed(name, stbi_failure_reason());
  Image img(std::uint32_t(w), std::uint32_t(h), std::uint8_t(comp), SampleType::U8);
  std::memcpy(img.data.data(), px.get(), img.data.size());
  return img;
}

// Callback for the stb writers, which may deliver a file in many pieces: each piece is appended to
// the Out passed as ctx.
void write_to(void* ctx, void* data, int size) {
  auto* o = static_cast<Out*>(ctx);
  const auto* p = static_cast<const std::uint8_t*>(data);
  o->insert(o->end(), p, p + size);
}

}  // namespace

Image decode_tga(Bytes in) {
  if (other_stb_format(in)) decoding_failed("Tga", "not a TGA file");
  return load_8bit(in, "Tga");
}

Out encode_tga(const Image& src) {
  const Image img = convert(src, src.channels, SampleType::U8);
  // TGA stores width and height in 16-bit fields, so 65535 is the largest side it can express.
  if (img.width == 0 || img.height == 0 || img.width > 65535 || img.height > 65535) {
    encoding_failed("Tga", "image dimensions are out of range");
  }
  Out out;
  if (!stbi_write_tga_to_func(write_to, &out, int(img.width), int(img.height), img.channels, img.data.data())) {
    encoding_failed("Tga", "encoding failed");
  }
  return out;
}

Image decode_bmp(Bytes in) {
  if (!starts_with(in, "BM")) decoding_failed("Bmp", "not a BMP file");
  return load_8bit(in, "Bmp");
}

// Radiance RGBE, read here rather than by stb_image, whose reader loops for ever on a run of
// length zero or a truncated scanline.
Image decode_hdr(Bytes in) {
  if (!starts_with(in, "#?RADIANCE\n") && !starts_with(in, "#?RGBE\n"))
    decoding_failed("Hdr", "not a Radiance HDR file");
  std::size_t pos = 0;
  // Returns the next line without its newline, or nothing once the input is used up. A last line
  // without a newline still counts, and then pos ends one past the input size.
  auto line = [&]() -> std::optional<std::string> {
    if (pos >= in.size()) return std::nullopt;
    std::string l;
    while (pos < in.size() && in[pos] != '\n') l.push_back(char(in[pos++]));
    ++pos;
    return l;
  };
  bool valid = false;
  // Skips the signature line, already checked above.
  line();
  for (;;) {
    auto l = line();
    if (!l) decoding_failed("Hdr", "unterminated header");
    // An empty line ends the header; the resolution line follows it.
    if (l->empty()) break;
    if (*l == "FORMAT=32-bit_rle_rgbe") valid = true;
  }
  if (!valid) decoding_failed("Hdr", "unsupported format");
  auto res = line();
  unsigned long long h = 0, w = 0;
  char ybuf[3] = {}, xbuf[3] = {};
  // The height comes first: "-Y 480 +X 640" gives h = 480 and w = 640. Only this orientation, rows
  // from the top and pixels from the left, is accepted. %2s writes at most two characters and a
  // terminator, which fills the three-byte buffers exactly.
  if (!res || std::sscanf(res->c_str(), "%2s %llu %2s %llu", ybuf, &h, xbuf, &w) != 4 || std::string(ybuf) != "-Y" ||
      std::string(xbuf) != "+X" || w == 0 || h == 0 || w > 0xFFFFFFFFull || h > 0xFFFFFFFFull) {
    decoding_failed("Hdr", "unsupported resolution line");
  }
  check_decoded_size(w, h, 3, 4);
  Image img(std::uint32_t(w), std::uint32_t(h), 3, SampleType::F32);
  // One scanline as interleaved R, G, B, E bytes, reused for each row.
  std::vector<std::uint8_t> scan(std::size_t(w) * 4);
  // Throws at the end of the input, which is what ends the run loops below on truncated data.
  auto byte = [&]() -> std::uint8_t {
    if (pos >= in.size()) decoding_failed("Hdr", "image data too short");
    return in[pos++];
  };
  float* out = img.samples<float>();
  for (std::uint64_t y = 0; y < h; ++y) {
    // A run-length coded scanline opens with 2, 2 and its width as two big-endian bytes, the top
    // bit clear. For w = 640 these are 2, 2, 2, 128, as 2 * 256 + 128 = 640. Other rows are read
    // as flat RGBE pixels.
    const bool rle = w >= 8 && w < 32768 && pos + 4 <= in.size() && in[pos] == 2 && in[pos + 1] == 2 &&
                     ((std::uint32_t(in[pos + 2]) << 8) | in[pos + 3]) == w && !(in[pos + 2] & 0x80);
    if (rle) {
      pos += 4;
      // The four components are stored one after another, each for the whole row, and are
      // interleaved into scan here.
      for (int k = 0; k < 4; ++k) {
        std::size_t i = 0;
        while (i < w) {
          unsigned count = byte();
          // Above 128 the count marks a run: 131 followed by v stores v three times. Up to 128 it
          // is the number of literal bytes that follow.
          if (count > 128) {
            count -= 128;
            const std::uint8_t v = byte();
            // Compared with the room left in the row, so that a run cannot write past the end of
            // scan.
            if (count > w - i) decoding_failed("Hdr", "bad run length");
            for (unsigned z = 0; z < count; ++z) scan[(i++) * 4 + k] = v;
          } else {
            if (count == 0 || count > w - i) decoding_failed("Hdr", "bad run length");
            for (unsigned z = 0; z < count; ++z) scan[(i++) * 4 + k] = byte();
          }
        }
      }
    } else {
      // pos can be one past the end after an unterminated last line; the min keeps the unsigned
      // subtraction from wrapping.
      if (in.size() - std::min(pos, in.size()) < std::size_t(w) * 4) decoding_failed("Hdr", "image data too short");
      std::memcpy(scan.data(), in.data() + pos, std::size_t(w) * 4);
      pos += std::size_t(w) * 4;
    }
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* e = &scan[x * 4];
      float* o = out + (std::size_t(y) * w + x) * 3;
      if (e[3] == 0) {
        o[0] = o[1] = o[2] = 0.0f;
      } else {
        // The shared exponent has a bias of 128, and another 8 scales the mantissa bytes down to
        // fractions. With e[3] = 129 the factor is 2^-7, so a byte of 128 becomes 1.0.
        const float f = std::ldexp(1.0f, int(e[3]) - (128 + 8));
        o[0] = e[0] * f, o[1] = e[1] * f, o[2] = e[2] * f;
      }
    }
  }
  return img;
}

Out encode_hdr(const Image& src) {
  const Image img = convert(src, 3, SampleType::F32);
  // The stb writer takes its dimensions as int.
  if (img.width == 0 || img.height == 0 || img.width > 0x7FFFFFFF || img.height > 0x7FFFFFFF) {
    encoding_failed("Hdr", "image dimensions are out of range");
  }
  Out out;
  if (!stbi_write_hdr_to_func(write_to, &out, int(img.width), int(img.height), 3, img.samples<float>())) {
    encoding_failed("Hdr", "encoding failed");
  }
  return out;
}

}  // namespace corvala::image::codec
