/*
 * Converts decoded images between channel counts and sample types, and limits the memory that
 * decoding may take. convert walks the pixels once: it reads each sample through as_int or
 * to_float, maps colour and alpha, then writes the result directly or through put. Integer to
 * integer conversions stay on the target's integer scale, while a conversion with F32 on either
 * side goes through the 0 to 1 scale. Separately, check_decoded_size refuses an oversized image
 * before it reserves anything, so it has to run ahead of the allocation.
 */
#include "image/pixels.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "errors/error.h"
#include "image/decode_budget.h"

namespace corvala::image {

namespace {

float to_float(const Image& img, std::size_t i) {
  switch (img.type) {
    case SampleType::U8: return img.samples<std::uint8_t>()[i] / 255.0f;
    case SampleType::U16: return img.samples<std::uint16_t>()[i] / 65535.0f;
    case SampleType::F32: return img.samples<float>()[i];
  }
  return 0;
}

template <class T>
void put(Image& img, std::size_t i, float v);
template <>
void put<std::uint8_t>(Image& img, std::size_t i, float v) {
  // Without the clamp a value above 1 would wrap in the cast: 1.2 scales to 306, which an 8-bit
  // sample holds as 50.
  img.samples<std::uint8_t>()[i] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}
template <>
void put<std::uint16_t>(Image& img, std::size_t i, float v) {
  img.samples<std::uint16_t>()[i] = static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
}
template <>
void put<float>(Image& img, std::size_t i, float v) {
  // Not clamped, so float values outside 0..1 survive a change of channels.
  img.samples<float>()[i] = v;
}

// Integer-exact sample conversions where one exists, float otherwise.
std::uint32_t as_int(const Image& img, std::size_t i, SampleType to) {
  // Neither side may be F32: a source that is not U8 is read as 16-bit. convert ensures this with
  // int_path.
  if (img.type == SampleType::U8) {
    const std::uint32_t v = img.samples<std::uint8_t>()[i];
    // 255 * 257 = 65535, so the 8-bit range spreads exactly over the 16-bit one.
    return to == SampleType::U8 ? v : v * 257;
  }
  const std::uint32_t v = img.samples<std::uint16_t>()[i];
  // Adding half the divisor rounds to nearest: 128 gives 65407 / 65535 = 0, 129 gives 65662 /
  // 65535 = 1. The largest sum, 16744192, fits in 32 bits.
  return to == SampleType::U16 ? v : (v * 255 + 32767) / 65535;
}

}  // namespace

Image convert(const Image& img, std::uint8_t channels, SampleType type) {
  if (img.channels == channels && img.type == type) return img;
  Image out(img.width, img.height, channels, type);
  const std::size_t n = std::size_t(img.width) * img.height;
  const unsigned ci = img.channels;
  const bool int_path = img.type != SampleType::F32 && type != SampleType::F32;
  const float opaque = 1.0f;
  for (std::size_t p = 0; p < n; ++p) {
    float src[4];
    std::uint32_t isrc[4];
    for (unsigned c = 0; c < ci; ++c) {
      if (int_path)
        isrc[c] = as_int(img, p * ci + c, type);
      else
        src[c] = to_float(img, p * ci + c);
    }
    float dst[4];
    std::uint32_t idst[4];
    const std::uint32_t imax = type == SampleType::U8 ? 255 : 65535;
    auto fetch = [&](unsigned c) { return int_path ? float(isrc[c]) : src[c]; };
    // Colour channels first.
    const bool src_grey = ci <= 2;
    const bool dst_grey = channels <= 2;
    float col[3];
    if (src_grey) {
      col[0] = col[1] = col[2] = fetch(0);
    } else {
      col[0] = fetch(0);
      col[1] = fetch(1);
      col[2] = fetch(2);
    }
    // Opaque has to be on the scale of the fetched samples: 255 or 65535 on the integer path, 1.0
    // otherwise.
    float alpha = (ci == 2 || ci == 4) ? fetch(ci - 1) : (int_path ? float(imax) : opaque);
    unsigned k = 0;
    if (dst_grey) {
      // On the integer path the samples already have the target's scale, so only the final lround
      // rounds: 8-bit pure red gives 54.2, stored as 54.
      const float y = src_grey ? col[0] : 0.2126f * col[0] + 0.7152f * col[1] + 0.0722f * col[2];
      dst[k++] = y;
    } else {
      dst[k++] = col[0];
      dst[k++] = col[1];
      dst[k++] = col[2];
    }
    if (channels == 2 || channels == 4) dst[k++] = alpha;
    for (unsigned c = 0; c < channels; ++c) {
      if (int_path) {
        idst[c] = static_cast<std::uint32_t>(std::lround(std::clamp(dst[c], 0.0f, float(imax))));
        if (type == SampleType::U8)
          out.samples<std::uint8_t>()[p * channels + c] = std::uint8_t(idst[c]);
        else
          out.samples<std::uint16_t>()[p * channels + c] = std::uint16_t(idst[c]);
      } else if (type == SampleType::U8) {
        put<std::uint8_t>(out, p * channels + c, dst[c]);
      } else if (type == SampleType::U16) {
        put<std::uint16_t>(out, p * channels + c, dst[c]);
      } else {
        put<float>(out, p * channels + c, dst[c]);
      }
    }
  }
  return out;
}

std::uint64_t decoded_bytes_within_limit(std::uint64_t width, std::uint64_t height, unsigned channels,
                                         unsigned bytes_per_sample) {
  // Taken in 128 bits because width * height alone can pass 64 bits. The limit itself is allowed:
  // 16384 × 8192 with 4 one-byte channels is exactly 512 MiB and passes.
  const unsigned __int128 need = static_cast<unsigned __int128>(width) * height * channels * bytes_per_sample;
  if (need > kMaxDecodedBytes) {
    throw Error(ImageError::too_many_pixels(width, height, kMaxDecodedBytes));
  }
  return static_cast<std::uint64_t>(need);
}

void check_decoded_size(std::uint64_t width, std::uint64_t height, unsigned channels, unsigned bytes_per_sample) {
  reserve_decoded(decoded_bytes_within_limit(width, height, channels, bytes_per_sample));
}

}  // namespace corvala::image
