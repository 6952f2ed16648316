/*
 * Decodes JPEG to 8-bit grey or RGB and encodes the same two layouts with TurboJPEG. The header is
 * read first, because its colour space decides the channel count and whether pixels go straight
 * into the image or through a CMYK buffer. Handles close themselves, while the compressed buffer
 * is freed by hand.
 */
#include <turbojpeg.h>

#include <memory>

#include "image/codecs/codecs.h"

namespace corvala::image::codec {

namespace {
struct TjFree {
  void operator()(void* h) const { tjDestroy(h); }
};
using Handle = std::unique_ptr<void, TjFree>;

// Copies the text into a string, so it no longer depends on the handle.
std::string tj_error(void* h) { return tjGetErrorStr2(h); }
}  // namespace

Image decode_jpeg(Bytes in) {
  Handle h(tjInitDecompress());
  if (!h) decoding_failed("Jpeg", tjGetErrorStr2(nullptr));
  int w = 0, hgt = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(h.get(), in.data(), static_cast<unsigned long>(in.size()), &w, &hgt, &subsamp, &colorspace) !=
      0) {
    decoding_failed("Jpeg", tj_error(h.get()));
  }
  const bool grey = colorspace == TJCS_GRAY;
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const std::uint8_t channels = grey ? 1 : 3;
  // CMYK is checked with four channels because it is first decoded into a buffer of that size,
  // larger than the RGB result.
  check_decoded_size(std::uint32_t(w), std::uint32_t(hgt), cmyk ? 4 : channels, 1);
  Image img(std::uint32_t(w), std::uint32_t(hgt), channels, SampleType::U8);
  if (cmyk) {
    std::vector<std::uint8_t> raw(std::size_t(w) * hgt * 4);
    if (tjDecompress2(h.get(), in.data(), static_cast<unsigned long>(in.size()), raw.data(), w, 0, hgt, TJPF_CMYK,
                      TJFLAG_ACCURATEDCT) != 0) {
      decoding_failed("Jpeg", tj_error(h.get()));
    }
    // Adobe writes CMYK inverted; the product with K gives RGB.
    for (std::size_t p = 0; p < std::size_t(w) * hgt; ++p) {
      const unsigned k = raw[p * 4 + 3];
      // Rounded product of two 0..255 values: 200 with k = 128 gives (25600 + 127) / 255 = 100.
      for (int c = 0; c < 3; ++c) img.data[p * 3 + c] = std::uint8_t((raw[p * 4 + c] * k + 127) / 255);
    }
    return img;
  }
  if (tjDecompress2(h.get(), in.data(), static_cast<unsigned long>(in.size()), img.data.data(), w, 0, hgt,
                    grey ? TJPF_GRAY : TJPF_RGB, TJFLAG_ACCURATEDCT) != 0) {
    // An error that is not fatal is a warning, and the pixels decoded so far are kept.
    if (tjGetErrorCode(h.get()) == TJERR_FATAL) decoding_failed("Jpeg", tj_error(h.get()));
  }
  return img;
}

Out encode_jpeg(const Image& src, int quality) {
  // JPEG holds no alpha and 8-bit samples only.
  const std::uint8_t channels = src.channels <= 2 ? 1 : 3;
  const Image img = convert(src, channels, SampleType::U8);
  // JPEG stores each side in 16 bits.
  if (img.width == 0 || img.height == 0 || img.width > 65535 || img.height > 65535) {
    encoding_failed("Jpeg", "image dimensions are out of range");
  }
  Handle h(tjInitCompress());
  if (!h) encoding_failed("Jpeg", tjGetErrorStr2(nullptr));
  // A null buffer lets TurboJPEG allocate one itself, so it has to be released with tjFree on both
  // paths below.
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  const int rc =
      tjCompress2(h.get(), img.data.data(), int(img.width), 0, int(img.height), channels == 1 ? TJPF_GRAY : TJPF_RGB,
                  &buf, &len, channels == 1 ? TJSAMP_GRAY : TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
  if (rc != 0) {
    if (buf) tjFree(buf);
    encoding_failed("Jpeg", tj_error(h.get()));
  }
  Out out(buf, buf + len);
  tjFree(buf);
  return out;
}

}  // namespace corvala::image::codec
