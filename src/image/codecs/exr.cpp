/*
 * Converts between OpenEXR data in memory and interleaved 32-bit float images through tinyexr.
 * Decoding first parses the version and header, which give the size and tell whether there is
 * alpha, and checks that size before the library loads any pixels. Encoding goes the other way: it
 * splits the image into one plane per channel and hands tinyexr pointers to them. Errors from the
 * library pass through one helper that frees its message.
 */
#include <tinyexr.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "image/codecs/codecs.h"

namespace corvala::image::codec {

namespace {
// Copies the message before freeing it, because neither of the final calls returns. A null err
// selects the fallback text.
[[noreturn]] void fail(bool decoding, const char* err, const char* fallback) {
  std::string why = err ? err : fallback;
  if (err) FreeEXRErrorMessage(err);
  if (decoding) decoding_failed("OpenExr", why);
  encoding_failed("OpenExr", why);
}
}  // namespace

// RGB(A) float; an image without an "A" channel decodes to RGB.
Image decode_exr(Bytes in) {
  EXRVersion version{};
  if (ParseEXRVersionFromMemory(&version, in.data(), in.size()) != TINYEXR_SUCCESS) {
    decoding_failed("OpenExr", "not an OpenEXR file");
  }
  if (version.multipart || version.non_image) decoding_failed("OpenExr", "multi-part and deep files are not supported");
  EXRHeader header;
  InitEXRHeader(&header);
  const char* err = nullptr;
  if (ParseEXRHeaderFromMemory(&header, &version, in.data(), in.size(), &err) != TINYEXR_SUCCESS) {
    FreeEXRHeader(&header);
    fail(true, err, "invalid header");
  }
  // The bounds of the data window are inclusive, so 0..99 is 100 wide. The 64-bit arithmetic keeps
  // extreme bounds from overflowing.
  const std::int64_t w = std::int64_t(header.data_window.max_x) - header.data_window.min_x + 1;
  const std::int64_t h = std::int64_t(header.data_window.max_y) - header.data_window.min_y + 1;
  bool alpha = false;
  for (int c = 0; c < header.num_channels; ++c) alpha |= std::strcmp(header.channels[c].name, "A") == 0;
  // The channel names belong to the header, so it is freed only after the search, and before the
  // checks that can leave the function.
  FreeEXRHeader(&header);
  if (w <= 0 || h <= 0 || w > 0xFFFFFFFF || h > 0xFFFFFFFF) decoding_failed("OpenExr", "invalid data window");
  // Counts four floats per pixel even for RGB, since the loader always delivers RGBA.
  check_decoded_size(std::uint64_t(w), std::uint64_t(h), 4, 4);
  float* rgba = nullptr;
  int rw = 0, rh = 0;
  if (LoadEXRFromMemory(&rgba, &rw, &rh, in.data(), in.size(), &err) != TINYEXR_SUCCESS) {
    fail(true, err, "cannot decode the image data");
  }
  const std::uint8_t channels = alpha ? 4 : 3;
  Image img(std::uint32_t(rw), std::uint32_t(rh), channels, SampleType::F32);
  float* dst = img.samples<float>();
  const std::size_t n = std::size_t(rw) * rh;
  // Steps by four floats in the source and by channels in the result, which drops the fourth value
  // when there is no alpha.
  for (std::size_t p = 0; p < n; ++p) std::memcpy(dst + p * channels, rgba + p * 4, channels * sizeof(float));
  std::free(rgba);
  return img;
}

Out encode_exr(const Image& src) {
  const std::uint8_t channels = src.has_alpha() ? 4 : 3;
  const Image img = convert(src, channels, SampleType::F32);
  // tinyexr takes the dimensions as int.
  if (img.width == 0 || img.height == 0 || img.width > 0x7FFFFFFF || img.height > 0x7FFFFFFF) {
    encoding_failed("OpenExr", "image dimensions are out of range");
  }
  const std::size_t n = std::size_t(img.width) * img.height;
  // Channels are stored in name order: (A,) B, G, R.
  static constexpr const char* kNames[] = {"A", "B", "G", "R"};
  // Starting at 1 skips "A" for images without alpha.
  const int first = channels == 4 ? 0 : 1;
  const int count = 4 - first;
  std::vector<std::vector<float>> planes(count, std::vector<float>(n));
  for (int k = 0; k < count; ++k) {
    const int name = first + k;
    const unsigned from = name == 0 ? 3u : unsigned(3 - name);  // A→3, B→2, G→1, R→0
    const float* s = img.samples<float>();
    for (std::size_t p = 0; p < n; ++p) planes[k][p] = s[p * channels + from];
  }
  // Only pointers are kept here, so planes must stay alive and unresized until the image is saved.
  std::vector<unsigned char*> ptrs(count);
  for (int k = 0; k < count; ++k) ptrs[k] = reinterpret_cast<unsigned char*>(planes[k].data());

  EXRImage image;
  InitEXRImage(&image);
  image.images = ptrs.data();
  image.num_channels = count;
  image.width = int(img.width);
  image.height = int(img.height);
  EXRHeader header;
  InitEXRHeader(&header);
  // The header borrows these vectors, as the image borrows ptrs. Neither may go to tinyexr's own
  // free functions, which would release memory the vectors own.
  std::vector<EXRChannelInfo> infos(count);
  std::vector<int> types(count, TINYEXR_PIXELTYPE_FLOAT);
  for (int k = 0; k < count; ++k) {
    std::memset(&infos[k], 0, sizeof infos[k]);
    // The cleared 256-byte name and the limit of 255 leave a terminating zero.
    std::strncpy(infos[k].name, kNames[first + k], 255);
  }
  header.num_channels = count;
  header.channels = infos.data();
  header.pixel_types = types.data();
  // The stored type equals the input type, so samples stay 32-bit floats.
  header.requested_pixel_types = types.data();
  header.compression_type = TINYEXR_COMPRESSIONTYPE_ZIP;
  unsigned char* mem = nullptr;
  const char* err = nullptr;
  const std::size_t len = SaveEXRImageToMemory(&image, &header, &mem, &err);
  if (len == 0 || !mem) fail(false, err, "encoding failed");
  Out out(mem, mem + len);
  // tinyexr allocated the result with malloc, and out now holds a copy.
  std::free(mem);
  return out;
}

}  // namespace corvala::image::codec
