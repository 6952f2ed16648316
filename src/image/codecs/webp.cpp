/*
 * Decodes and encodes WebP with libwebp, working on 8-bit RGB or RGBA. The header is read first to
 * choose the channels and check the size. A still image is then decoded straight into the result,
 * while an animation goes through the animation decoder and gives only its first frame. Encoding
 * is lossless.
 */
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <cstring>

#include "image/codecs/codecs.h"

namespace corvala::image::codec {

Image decode_webp(Bytes in) {
  WebPBitstreamFeatures f{};
  if (WebPGetFeatures(in.data(), in.size(), &f) != VP8_STATUS_OK) decoding_failed("WebP", "invalid WebP header");
  // The animation decoder is set to RGBA output below, so an animation has four channels even
  // without alpha.
  const std::uint8_t channels = f.has_alpha || f.has_animation ? 4 : 3;
  check_decoded_size(std::uint32_t(f.width), std::uint32_t(f.height), channels, 1);
  if (f.has_animation) {
    // The first frame of an animation, composed on its canvas.
    WebPAnimDecoderOptions opt;
    WebPAnimDecoderOptionsInit(&opt);
    opt.color_mode = MODE_RGBA;
    opt.use_threads = 0;
    // Only points at the input, which must stay alive until the decoder is deleted.
    WebPData data{in.data(), in.size()};
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opt);
    if (!dec) decoding_failed("WebP", "invalid animation");
    WebPAnimInfo info{};
    std::uint8_t* frame = nullptr;
    int ts = 0;
    if (!WebPAnimDecoderGetInfo(dec, &info) || !WebPAnimDecoderGetNext(dec, &frame, &ts)) {
      // Deleted by hand first, because decoding_failed throws.
      WebPAnimDecoderDelete(dec);
      decoding_failed("WebP", "cannot decode the first frame");
    }
    Image img(info.canvas_width, info.canvas_height, 4, SampleType::U8);
    // The frame belongs to the decoder, so it is copied before the decoder is deleted.
    std::memcpy(img.data.data(), frame, img.data.size());
    WebPAnimDecoderDelete(dec);
    return img;
  }
  Image img(std::uint32_t(f.width), std::uint32_t(f.height), channels, SampleType::U8);
  const int stride = int(img.row_bytes());
  const std::uint8_t* ok = channels == 4
                               ? WebPDecodeRGBAInto(in.data(), in.size(), img.data.data(), img.data.size(), stride)
                               : WebPDecodeRGBInto(in.data(), in.size(), img.data.data(), img.data.size(), stride);
  if (!ok) decoding_failed("WebP", "cannot decode the image data");
  return img;
}

Out encode_webp(const Image& src) {
  const std::uint8_t channels = src.has_alpha() ? 4 : 3;
  const Image img = convert(src, channels, SampleType::U8);
  if (img.width == 0 || img.height == 0 || img.width > WEBP_MAX_DIMENSION || img.height > WEBP_MAX_DIMENSION) {
    encoding_failed("WebP", "image dimensions are out of range");
  }
  std::uint8_t* buf = nullptr;
  // With these default lossless settings, libwebp may change the colour of fully transparent
  // pixels to compress better.
  const std::size_t len =
      channels == 4
          ? WebPEncodeLosslessRGBA(img.data.data(), int(img.width), int(img.height), int(img.row_bytes()), &buf)
          : WebPEncodeLosslessRGB(img.data.data(), int(img.width), int(img.height), int(img.row_bytes()), &buf);
  // A length of zero is how the encoder reports failure.
  if (len == 0 || !buf) {
    if (buf) WebPFree(buf);
    encoding_failed("WebP", "encoding failed");
  }
  Out out(buf, buf + len);
  WebPFree(buf);
  return out;
}

}  // namespace corvala::image::codec
