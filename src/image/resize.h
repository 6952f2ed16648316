// Fitting into a box and the Lanczos3 resampler.
#pragma once

#include <cstdint>
#include <utility>

#include "image/pixels.h"

namespace corvala::image {

// The size that an image of w × h gets when fitted into bw × bh: the aspect ratio kept, smaller
// images enlarged until one side meets the box, each side rounded (halves away from zero) and at
// least 1. An image of exactly bw × bh keeps its size.
std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t w, std::uint32_t h, std::uint32_t bw, std::uint32_t bh);

// Separable Lanczos3 resampling to exactly nw × nh (both at least 1); keeps channels and
// sample type. An image with a side of 0 gives all-zero pixels.
Image resample_lanczos3(const Image& img, std::uint32_t nw, std::uint32_t nh);

// fit_size, then resampling unless the size stays the same.
Image fit_into(Image img, std::uint32_t bw, std::uint32_t bh);

}  // namespace corvala::image
