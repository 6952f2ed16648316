/*
 * Reads and writes QOI images in memory through the qoi library, whose implementation is compiled
 * here. Decoding checks the header by hand and reserves the pixel memory before the library sees
 * the data. Encoding first converts to 8-bit samples with three or four channels. The library's
 * buffers are copied out and then freed.
 */
#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include <cstdlib>
#include <cstring>

#include "image/codecs/codecs.h"
#include "image/decode_budget.h"

namespace corvala::image::codec {

Image decode_qoi(Bytes in) {
  // The smallest input is a 14-byte header plus the 8-byte end marker, so the header reads below
  // stay in bounds.
  if (in.size() < 14 + 8 || std::memcmp(in.data(), "qoif", 4) != 0) decoding_failed("Qoi", "not a QOI file");
  const std::uint32_t w = be32(in.data() + 4), h = be32(in.data() + 8);
  const unsigned channels = in[12];
  if (channels != 3 && channels != 4) decoding_failed("Qoi", "invalid channel count");
  const std::uint64_t bytes = decoded_bytes_within_limit(w, h, channels, 1);
  // One byte of data stands for at most 62 pixels (a run): a header that declares more than the
  // data can hold is refused before anything is allocated.
  if (static_cast<std::uint64_t>(in.size() - 14 - 8) * 62 < static_cast<std::uint64_t>(w) * h) {
    // A 122-byte file leaves 100 data bytes, so at most 6200 pixels: 100x62 passes, 100x63 is
    // refused.
    decoding_failed("Qoi", "image data too short for its declared size");
  }
  reserve_decoded(bytes);
  if (in.size() > 0x7FFFFFFF) decoding_failed("Qoi", "file too large");
  qoi_desc desc{};
  // Zero channels asks for the count stored in the file.
  void* px = qoi_decode(in.data(), int(in.size()), &desc, 0);
  if (!px) decoding_failed("Qoi", "invalid image data");
  Image img(desc.width, desc.height, desc.channels, SampleType::U8);
  std::memcpy(img.data.data(), px, img.data.size());
  std::free(px);
  return img;
}

Out encode_qoi(const Image& src) {
  const Image img = convert(src, src.has_alpha() ? 4 : 3, SampleType::U8);
  if (img.width == 0 || img.height == 0) encoding_failed("Qoi", "image dimensions are out of range");
  qoi_desc desc{img.width, img.height, img.channels, QOI_SRGB};
  int len = 0;
  void* buf = qoi_encode(img.data.data(), &desc, &len);
  if (!buf) encoding_failed("Qoi", "image too large");
  const auto* p = static_cast<const std::uint8_t*>(buf);
  Out o(p, p + len);
  std::free(buf);
  return o;
}

}  // namespace corvala::image::codec
