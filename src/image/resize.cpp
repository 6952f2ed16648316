// The passes are hot loops that want the vectoriser's full cost model.
#pragma GCC optimize("O3")

#include "image/resize.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace corvala::image {

namespace {

// Gives a side that is at least 1 and fits in 32 bits. NaN has to be caught first, since it fails
// both range tests and would reach the integer cast, where the result is undefined; it arises in
// fit_size when a side of 0 is multiplied by an infinite ratio.
std::uint32_t round_side(double v) {
  if (std::isnan(v)) v = 0;
  const double r = std::round(v);  // halves away from zero
  if (r < 1) return 1;
  if (r > 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

// The product sinc(x) * sinc(x / 3), cut off at 3. At 0 the formula would be 0 / 0, so its limit 1
// is returned there. Between 1 and 2 the kernel is negative, which is why resampled values can
// leave the range of the input.
double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The taps of one output position: first input index and normalised weights.
struct Taps {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // `width` per output position, zero-padded
  std::uint32_t width = 0;
};

// Computes the weights for one axis, shared by all rows or columns. `in` must be at least 1,
// because in - 1 would wrap for 0. When shrinking, the kernel is stretched by the ratio so that
// every input sample contributes; when enlarging it keeps its radius of 3. Example: 4 to 2 gives
// ratio 2, support 6 and width 14; output 0 has its centre at 1.0, so the range -5..7 is cut to
// the inputs 0..3.
Taps make_taps(std::uint32_t in, std::uint32_t out) {
  Taps t;
  const double ratio = double(in) / double(out);
  const double scale = std::max(ratio, 1.0);
  const double support = 3.0 * scale;
  // The range from floor(center - support) to ceil(center + support) spans less than 2 * support +
  // 2 inputs, so this width holds every tap.
  t.width = static_cast<std::uint32_t>(std::ceil(support * 2.0)) + 2;
  t.start.resize(out);
  t.count.resize(out);
  t.weights.assign(std::size_t(out) * t.width, 0.0f);
  std::vector<double> w(t.width);
  for (std::uint32_t o = 0; o < out; ++o) {
    const double center = (o + 0.5) * ratio;
    const auto lo = static_cast<std::int64_t>(std::floor(center - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(center + support));
    const std::int64_t left = std::clamp<std::int64_t>(lo, 0, in - 1);
    // At least one input is kept, and left + 1 cannot exceed `in` because left is at most in - 1.
    const std::int64_t right = std::clamp<std::int64_t>(hi, left + 1, in);
    std::uint32_t n = 0;
    double sum = 0;
    for (std::int64_t i = left; i < right && n < t.width; ++i) {
      const double v = lanczos3((double(i) + 0.5 - center) / scale);
      w[n++] = v;
      sum += v;
    }
    if (sum == 0) sum = 1;
    t.start[o] = static_cast<std::uint32_t>(left);
    t.count[o] = n;
    // Dividing by the sum makes the weights add up to 1, so a flat area keeps its value even at
    // the borders, where part of the kernel is cut off.
    for (std::uint32_t k = 0; k < n; ++k) t.weights[std::size_t(o) * t.width + k] = static_cast<float>(w[k] / sum);
  }
  return t;
}

template <class T>
inline float load(T v) {
  return static_cast<float>(v);
}

template <class T>
inline T store(float v);
template <>
inline std::uint8_t store<std::uint8_t>(float v) {
  // The negative lobes can push a sum below 0 or above the maximum, so the clamp comes before the
  // cast. The cast truncates, hence the added half: 254.6 becomes 255, and 255.5 is still 255.
  v = std::clamp(v, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(v + 0.5f);
}
template <>
inline std::uint16_t store<std::uint16_t>(float v) {
  v = std::clamp(v, 0.0f, 65535.0f);
  return static_cast<std::uint16_t>(v + 0.5f);
}
template <>
inline float store<float>(float v) {
  // Kept unclamped: the buffer between the two passes needs the overshoot, and float images may
  // exceed 0..1.
  return v;
}

// Runs fn(begin, end) over [0, n) split among a few threads when the work is large.
template <class F>
void parallel_rows(std::uint32_t n, double work, F&& fn) {
  // fn must write only to the rows it is given, as the ranges run at the same time without locks.
  unsigned threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  if (work < 4e6 || n < 2 * threads) threads = 1;
  if (threads == 1) {
    fn(0u, n);
    return;
  }
  std::vector<std::thread> pool;
  const std::uint32_t chunk = (n + threads - 1) / threads;
  for (unsigned t = 1; t < threads; ++t) {
    const std::uint32_t b = std::min(n, t * chunk), e = std::min(n, (t + 1) * chunk);
    // Rounding the chunk up can leave the last range empty: 9 rows on 4 threads give chunks of 3,
    // and the fourth thread would start at 9.
    if (b < e) pool.emplace_back([&fn, b, e] { fn(b, e); });
  }
  // The calling thread takes the first chunk. The join below must come before the return, because
  // the workers hold a reference to fn.
  fn(0u, std::min(n, chunk));
  for (auto& th : pool) th.join();
}

// Horizontal pass: rows of `in` (width iw) to rows of `out` (width ow), c channels.
template <class In, class Out, unsigned C>
void hpass_c(const In* in, std::uint32_t iw, Out* out, std::uint32_t ow, std::uint32_t rows, const Taps& t) {
  // The channel count is a template parameter so that the inner loops have a fixed length. The
  // work estimate uses t.width, the upper bound of taps per pixel.
  parallel_rows(rows, double(rows) * ow * t.width * C, [&](std::uint32_t b, std::uint32_t e) {
    for (std::uint32_t y = b; y < e; ++y) {
      const In* src = in + std::size_t(y) * iw * C;
      Out* dst = out + std::size_t(y) * ow * C;
      for (std::uint32_t x = 0; x < ow; ++x) {
        const float* w = &t.weights[std::size_t(x) * t.width];
        const In* s = src + std::size_t(t.start[x]) * C;
        const std::uint32_t n = t.count[x];
        float acc[C] = {};
        for (std::uint32_t k = 0; k < n; ++k) {
          for (unsigned c = 0; c < C; ++c) acc[c] += w[k] * load(s[k * C + c]);
        }
        for (unsigned c = 0; c < C; ++c) dst[x * C + c] = store<Out>(acc[c]);
      }
    }
  });
}

template <class In, class Out>
void hpass(const In* in, std::uint32_t iw, Out* out, std::uint32_t ow, std::uint32_t rows, unsigned c, const Taps& t) {
  switch (c) {
    case 1: hpass_c<In, Out, 1>(in, iw, out, ow, rows, t); break;
    case 2: hpass_c<In, Out, 2>(in, iw, out, ow, rows, t); break;
    case 3: hpass_c<In, Out, 3>(in, iw, out, ow, rows, t); break;
    default: hpass_c<In, Out, 4>(in, iw, out, ow, rows, t); break;
  }
}

// Vertical pass: `in` has ih rows of `row` samples; `out` gets oh rows. Works on slices of a row
// so that the accumulators stay in the first-level cache.
template <class In, class Out>
void vpass(const In* in, Out* out, std::size_t row, std::uint32_t oh, const Taps& t) {
  // `row` counts samples, not pixels, so channels need no separate handling here: each sample only
  // mixes with those in the same column and channel.
  parallel_rows(oh, double(oh) * row * t.width, [&](std::uint32_t b, std::uint32_t e) {
    constexpr std::size_t kSlice = 512;
    alignas(64) float acc[kSlice];
    for (std::uint32_t y = b; y < e; ++y) {
      const float* w = &t.weights[std::size_t(y) * t.width];
      const std::uint32_t taps = t.count[y];
      const In* base = in + std::size_t(t.start[y]) * row;
      Out* d = out + std::size_t(y) * row;
      for (std::size_t i0 = 0; i0 < row; i0 += kSlice) {
        // The last slice may be shorter: a row of 1300 samples is done as 512, 512 and 276.
        const std::size_t n = std::min(kSlice, row - i0);
        for (std::size_t j = 0; j < n; ++j) acc[j] = 0.0f;
        for (std::uint32_t k = 0; k < taps; ++k) {
          const In* s = base + std::size_t(k) * row + i0;
          const float wk = w[k];
          for (std::size_t j = 0; j < n; ++j) acc[j] += wk * load(s[j]);
        }
        for (std::size_t j = 0; j < n; ++j) d[i0 + j] = store<Out>(acc[j]);
      }
    }
  });
}

template <class T>
void resample_typed(const Image& img, Image& out) {
  const unsigned c = img.channels;
  const std::uint32_t iw = img.width, ih = img.height, ow = out.width, oh = out.height;
  const Taps tx = make_taps(iw, ow);
  const Taps ty = make_taps(ih, oh);
  // Choose the order that does less work; the vertical pass runs along whole rows and
  // vectorises, the horizontal one gathers a few channels per tap and costs more per tap.
  constexpr double kHorizontalCost = 3.0;
  // The channel count scales both sums alike and is left out. Example: 4000 × 1000 to 100 × 1000
  // has tap widths 242 and 8, which gives 73.4 million against 104.6 million, so the horizontal
  // pass goes first.
  const double h_first = kHorizontalCost * ih * ow * tx.width + double(oh) * ow * ty.width;
  const double v_first = double(oh) * iw * ty.width + kHorizontalCost * oh * ow * tx.width;
  std::vector<float> mid;
  if (h_first <= v_first) {
    // The buffer is float for every sample type, so rounding and clamping happen once, at the end
    // of the second pass.
    mid.resize(std::size_t(ih) * ow * c);
    hpass<T, float>(img.samples<T>(), iw, mid.data(), ow, ih, c, tx);
    vpass<float, T>(mid.data(), out.samples<T>(), std::size_t(ow) * c, oh, ty);
  } else {
    mid.resize(std::size_t(oh) * iw * c);
    vpass<T, float>(img.samples<T>(), mid.data(), std::size_t(iw) * c, oh, ty);
    hpass<float, T>(mid.data(), iw, out.samples<T>(), ow, oh, c, tx);
  }
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t w, std::uint32_t h, std::uint32_t bw, std::uint32_t bh) {
  if (w == bw && h == bh) return {w, h};
  const double wr = double(bw) / double(w);
  const double hr = double(bh) / double(h);
  // The smaller ratio; a ratio that is not a number gives way to the other.
  const double ratio = std::isnan(wr) ? hr : std::isnan(hr) ? wr : std::min(wr, hr);
  // Example: 4000 × 3000 into 1024 × 1024 has ratio 0.256 and gives 1024 × 768. A very thin image,
  // 5000 × 1, gives 1024 × 1, since round_side lifts 0.2 to 1.
  return {round_side(double(w) * ratio), round_side(double(h) * ratio)};
}

Image resample_lanczos3(const Image& img, std::uint32_t nw, std::uint32_t nh) {
  Image out(nw, nh, img.channels, img.type);
  // Has to return before make_taps, which needs at least one input sample.
  if (img.width == 0 || img.height == 0) return out;  // all zero
  switch (img.type) {
    case SampleType::U8: resample_typed<std::uint8_t>(img, out); break;
    case SampleType::U16: resample_typed<std::uint16_t>(img, out); break;
    case SampleType::F32: resample_typed<float>(img, out); break;
  }
  return out;
}

Image fit_into(Image img, std::uint32_t bw, std::uint32_t bh) {
  const auto [nw, nh] = fit_size(img.width, img.height, bw, bh);
  if (nw == img.width && nh == img.height) return img;
  return resample_lanczos3(img, nw, nh);
}

}  // namespace corvala::image
