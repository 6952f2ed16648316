/*
 * Decodes and encodes PNG with libspng, keeping 8-bit and 16-bit samples. Decoding maps the colour
 * type, depth and transparency chunk of the file to an output format and a channel count, and
 * these two must agree for the decoded size to match the image. Encoding turns float samples into
 * 8 bits first and lets the library collect the file in memory.
 */
#include <spng.h>

#include <memory>

#include "image/codecs/codecs.h"

namespace corvala::image::codec {

namespace {
struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

[[noreturn]] void fail_dec(int rc) { decoding_failed("Png", spng_strerror(rc)); }
[[noreturn]] void fail_enc(int rc) { encoding_failed("Png", spng_strerror(rc)); }
}  // namespace

Image decode_png(Bytes in) {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) decoding_failed("Png", "out of memory");
  // Chunks with a wrong checksum are used anyway, both critical and ancillary ones.
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  // Limits a single chunk and the stored chunks to 64 MiB each.
  spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
  if (int rc = spng_set_png_buffer(ctx.get(), in.data(), in.size())) fail_dec(rc);
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) fail_dec(rc);
  spng_trns trns{};
  // A non-zero result here only means that there is no transparency to apply; it is not a failure.
  const bool has_trns = spng_get_trns(ctx.get(), &trns) == 0;
  const bool deep = ihdr.bit_depth == 16;

  int fmt = SPNG_FMT_PNG;
  std::uint8_t channels = 4;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (has_trns)
        fmt = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8, channels = 4;
      else
        fmt = deep ? SPNG_FMT_PNG : SPNG_FMT_G8, channels = 1;
      break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: fmt = SPNG_FMT_PNG, channels = 2; break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (has_trns)
        fmt = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8, channels = 4;
      else
        fmt = deep ? SPNG_FMT_PNG : SPNG_FMT_RGB8, channels = 3;
      break;
    // Palette indices are always expanded to colours, with alpha only if the file gives some.
    case SPNG_COLOR_TYPE_INDEXED: fmt = has_trns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8, channels = has_trns ? 4 : 3; break;
    default: fmt = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8, channels = 4;
  }
  const bool out16 = deep && ihdr.color_type != SPNG_COLOR_TYPE_INDEXED;
  // Comes before the image is allocated, since the header alone sets the size.
  check_decoded_size(ihdr.width, ihdr.height, channels, out16 ? 2 : 1);
  std::size_t len = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), fmt, &len)) fail_dec(rc);
  Image img(ihdr.width, ihdr.height, channels, out16 ? SampleType::U16 : SampleType::U8);
  // Catches a format and channel count that do not agree before the library writes into the image.
  if (len != img.data.size()) decoding_failed("Png", "unexpected decoded size");
  if (int rc = spng_decode_image(ctx.get(), img.data.data(), len, fmt, has_trns ? SPNG_DECODE_TRNS : 0)) fail_dec(rc);
  return img;
}

Out encode_png(const Image& src) {
  const Image* img = &src;
  // Holds the converted pixels while img points at them, so it has to live until the end of the
  // encoding.
  Image converted;
  if (src.type == SampleType::F32) {
    converted = convert(src, src.channels, SampleType::U8);
    img = &converted;
  }
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) encoding_failed("Png", "out of memory");
  // Needed for spng_get_png_buffer to have a result to return.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = img->width;
  ihdr.height = img->height;
  ihdr.bit_depth = img->type == SampleType::U16 ? 16 : 8;
  // Indexed by the channel count: 2 gives grey with alpha, 3 gives RGB.
  static constexpr std::uint8_t kTypes[] = {0, SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
                                            SPNG_COLOR_TYPE_TRUECOLOR, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
  ihdr.color_type = kTypes[img->channels];
  if (int rc = spng_set_ihdr(ctx.get(), &ihdr)) fail_enc(rc);
  if (int rc = spng_encode_image(ctx.get(), img->data.data(), img->data.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) {
    fail_enc(rc);
  }
  std::size_t len = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  if (!buf) fail_enc(err);
  Out out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
  // The caller owns the buffer that spng_get_png_buffer returns.
  std::free(buf);
  return out;
}

}  // namespace corvala::image::codec
