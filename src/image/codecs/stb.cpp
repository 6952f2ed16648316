// TGA, BMP (decoding) and Radiance HDR through stb_image / stb_image_write, which the system's
// libstb provides compiled. stb identifies content by itself, so each call first checks that the
// bytes are of the format that the extension named.
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstring>
#include <memory>

#include "image/codecs/codecs.h"

namespace corvala::image::codec {

namespace {

bool starts_with(Bytes in, const char* magic) {
  const std::size_t n = std::strlen(magic);
  return in.size() >= n && std::memcmp(in.data(), magic, n) == 0;
}

// Formats that stb_image would recognise before trying TGA, which has no signature.
bool other_stb_format(Bytes in) {
  if (in.size() >= 2 && in[0] == 0xFF && in[1] == 0xD8) return true;             // JPEG
  if (starts_with(in, "\x89PNG")) return true;
  if (starts_with(in, "BM") || starts_with(in, "GIF8") || starts_with(in, "8BPS")) return true;
  if (starts_with(in, "\x53\x80\xF6\x34")) return true;                           // Softimage PIC
  if (starts_with(in, "P5") || starts_with(in, "P6")) return true;
  if (starts_with(in, "#?RADIANCE\n") || starts_with(in, "#?RGBE\n")) return true;
  return false;
}

struct StbFree {
  void operator()(void* p) const { stbi_image_free(p); }
};

Image load_8bit(Bytes in, std::string_view name) {
  if (in.size() > 0x7FFFFFFF) decoding_failed(name, "file too large");
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(in.data(), int(in.size()), &w, &h, &comp)) decoding_failed(name, stbi_failure_reason());
  check_decoded_size(std::uint32_t(w), std::uint32_t(h), std::uint32_t(comp), 1);
  std::unique_ptr<stbi_uc, StbFree> px(stbi_load_from_memory(in.data(), int(in.size()), &w, &h, &comp, 0));
  if (!px) decoding_failed(name, stbi_failure_reason());
  Image img(std::uint32_t(w), std::uint32_t(h), std::uint8_t(comp), SampleType::U8);
  std::memcpy(img.data.data(), px.get(), img.data.size());
  return img;
}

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

Image decode_hdr(Bytes in) {
  if (!starts_with(in, "#?RADIANCE\n") && !starts_with(in, "#?RGBE\n")) decoding_failed("Hdr", "not a Radiance HDR file");
  if (in.size() > 0x7FFFFFFF) decoding_failed("Hdr", "file too large");
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(in.data(), int(in.size()), &w, &h, &comp)) decoding_failed("Hdr", stbi_failure_reason());
  check_decoded_size(std::uint32_t(w), std::uint32_t(h), 3, 4);
  std::unique_ptr<float, StbFree> px(stbi_loadf_from_memory(in.data(), int(in.size()), &w, &h, &comp, 3));
  if (!px) decoding_failed("Hdr", stbi_failure_reason());
  Image img(std::uint32_t(w), std::uint32_t(h), 3, SampleType::F32);
  std::memcpy(img.data.data(), px.get(), img.data.size());
  return img;
}

Out encode_hdr(const Image& src) {
  const Image img = convert(src, 3, SampleType::F32);
  if (img.width == 0 || img.height == 0 || img.width > 0x7FFF || img.height > 0x7FFF) {
    encoding_failed("Hdr", "image dimensions are out of range");
  }
  Out out;
  if (!stbi_write_hdr_to_func(write_to, &out, int(img.width), int(img.height), 3, img.samples<float>())) {
    encoding_failed("Hdr", "encoding failed");
  }
  return out;
}

}  // namespace corvala::image::codec
