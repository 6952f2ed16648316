// Decoded images: 1 to 4 channels (grey, grey+alpha, RGB, RGBA) of 8-bit, 16-bit or float samples.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace corvala::image {

enum class SampleType : std::uint8_t { U8, U16, F32 };

inline std::size_t sample_size(SampleType t) { return t == SampleType::U8 ? 1 : t == SampleType::U16 ? 2 : 4; }

// Rows from top to bottom without padding; samples in host byte order; alpha, when present, is
// the last channel and not premultiplied.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 4;
  SampleType type = SampleType::U8;
  std::vector<std::uint8_t> data;

  Image() = default;
  Image(std::uint32_t w, std::uint32_t h, std::uint8_t c, SampleType t)
      : width(w), height(h), channels(c), type(t), data(std::size_t(w) * h * c * sample_size(t)) {}

  bool has_alpha() const { return channels == 2 || channels == 4; }
  std::size_t pixel_bytes() const { return std::size_t(channels) * sample_size(type); }
  std::size_t row_bytes() const { return std::size_t(width) * pixel_bytes(); }
  std::size_t sample_count() const { return std::size_t(width) * height * channels; }
  template <class T>
  T* samples() {
    return reinterpret_cast<T*>(data.data());
  }
  template <class T>
  const T* samples() const {
    return reinterpret_cast<const T*>(data.data());
  }
};

// The image with other channels and sample type: grey spreads to RGB, colour becomes grey by
// luma, a missing alpha is opaque; floats map 0..1 to the integer range (clamped).
Image convert(const Image& img, std::uint8_t channels, SampleType type);

// Decoded pixel bytes above which an image is refused.
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull * 1024 * 1024;
// The bytes of a decoded w × h image; throws Image "Limits(...)" when they would exceed
// kMaxDecodedBytes.
std::uint64_t decoded_bytes_within_limit(std::uint64_t width, std::uint64_t height, unsigned channels,
                                         unsigned bytes_per_sample);
// Checks the declared size against the limit, then reserves its memory from the decode budget
// (waiting for room); every decoder calls it before it allocates the image.
void check_decoded_size(std::uint64_t width, std::uint64_t height, unsigned channels, unsigned bytes_per_sample);

}  // namespace corvala::image
