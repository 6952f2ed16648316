/*
 * Reads and writes farbfeld images as 16-bit RGBA. Both directions build samples byte by byte, so
 * the result does not depend on the byte order of the machine.
 */
#include <cstring>
#include <string_view>

#include "image/codecs/codecs.h"

namespace corvala::image::codec {

// "farbfeld", width and height as big-endian 32-bit, then RGBA with big-endian 16-bit samples.
Image decode_farbfeld(Bytes in) {
  if (in.size() < 16 || std::memcmp(in.data(), "farbfeld", 8) != 0) decoding_failed("Farbfeld", "not a farbfeld file");
  const std::uint32_t w = be32(in.data() + 8), h = be32(in.data() + 12);
  check_decoded_size(w, h, 4, 2);
  // Eight bytes per pixel: four samples of two bytes.
  const std::uint64_t need = std::uint64_t(w) * h * 8;
  if (in.size() - 16 < need) decoding_failed("Farbfeld", "image data too short");
  Image img(w, h, 4, SampleType::U16);
  const std::uint8_t* p = in.data() + 16;
  auto* s = img.samples<std::uint16_t>();
  // High byte first: 0x12, 0x34 becomes 0x1234.
  for (std::size_t i = 0; i < img.sample_count(); ++i) s[i] = std::uint16_t((p[2 * i] << 8) | p[2 * i + 1]);
  return img;
}

Out encode_farbfeld(const Image& src) {
  const Image img = convert(src, 4, SampleType::U16);
  Out o;
  // The header takes 16 bytes and the samples as many as in memory, so the buffer does not grow
  // again.
  o.reserve(16 + img.data.size());
  for (const char ch : std::string_view("farbfeld")) o.push_back(std::uint8_t(ch));
  put_be32(o, img.width);
  put_be32(o, img.height);
  const auto* s = img.samples<std::uint16_t>();
  for (std::size_t i = 0; i < img.sample_count(); ++i) {
    o.push_back(std::uint8_t(s[i] >> 8));
    o.push_back(std::uint8_t(s[i]));
  }
  return o;
}

}  // namespace corvala::image::codec
