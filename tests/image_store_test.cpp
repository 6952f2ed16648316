// The prompt-image store: codecs, fitting, names, reuse, path confinement, the clipboard cache,
// the in-flight registry and the clean-up.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/paths.h"
#include "base/uuid.h"
#include "errors/error.h"
#include "image/cleanup.h"
#include "image/clipboard.h"
#include "image/decode_budget.h"
#include "image/formats.h"
#include "image/resize.h"
#include "image/store.h"
#include "support/harness.h"

namespace fs = std::filesystem;
using namespace corvala;
using corvala::image::Format;
using corvala::image::Image;
using corvala::image::SampleType;
using corvala::testing::EnvGuard;
using corvala::testing::TempDir;
using corvala::testing::TestEnv;

namespace {

// A two-colour image: the left half red-ish, the right half blue-ish (grey levels for grey).
Image sample_image(std::uint32_t w, std::uint32_t h, std::uint8_t channels, SampleType type) {
  Image img(w, h, channels, type);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Integer division puts the middle column of an odd width in the right half; a width of 1
      // has no left half at all.
      const bool left = x < w / 2;
      const float rgb[3] = {left ? 0.8f : 0.1f, 0.3f, left ? 0.1f : 0.9f};
      const float alpha = x == 0 && y == 0 ? 0.0f : 1.0f;  // one transparent corner
      for (unsigned c = 0; c < channels; ++c) {
        float v;
        // One or two channels mean grey plus optional alpha; three or four mean RGB plus optional
        // alpha. The transparent corner therefore shows only in images with two or four channels.
        if (channels <= 2)
          v = c == 0 ? (left ? 0.8f : 0.2f) : alpha;
        else
          v = c < 3 ? rgb[c] : alpha;
        // Widening before the multiplication keeps the index from wrapping in 32 bits. The index
        // counts samples, not bytes, so the same value works for all three sample types.
        const std::size_t i = (std::size_t(y) * w + x) * channels + c;
        if (type == SampleType::U8)
          img.samples<std::uint8_t>()[i] = std::uint8_t(std::lround(v * 255));
        else if (type == SampleType::U16)
          img.samples<std::uint16_t>()[i] = std::uint16_t(std::lround(v * 65535));
        else
          img.samples<float>()[i] = v;
      }
    }
  }
  return img;
}

// Integer samples are scaled to 0..1 so that images of different depths can be compared with one
// tolerance. Float samples are returned as stored and may exceed 1. The caller keeps `x`, `y` and
// `c` inside the image.
float sample_at(const Image& img, std::uint32_t x, std::uint32_t y, unsigned c) {
  const std::size_t i = (std::size_t(y) * img.width + x) * img.channels + c;
  switch (img.type) {
    case SampleType::U8: return img.samples<std::uint8_t>()[i] / 255.0f;
    case SampleType::U16: return img.samples<std::uint16_t>()[i] / 65535.0f;
    case SampleType::F32: return img.samples<float>()[i];
  }
  return 0;
}

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Decodes by the file's extension, the same way the store chooses a format. Both lookups are
// dereferenced unchecked, so use it just for names with a known extension.
Image read_image(const fs::path& p) {
  const auto bytes = read_whole_file(p);
  const auto f = image::format_from_extension(*file_extension(p.filename().string()));
  return image::decode(*f, bytes);
}

// Runs `fn` and gives the Error it throws.
template <class F>
Error thrown(F&& fn) {
  // Only `Error` is caught; another exception type passes through and fails the test by itself.
  // The caught object is returned by value because the exception ends with the handler.
  try {
    fn();
  } catch (const Error& e) {
    return e;
  }
  // When nothing was thrown the failure is recorded here, and the `Error` returned afterwards
  // merely satisfies the return type. Checks in the caller may then fail as well.
  ADD_FAILURE() << "no Error thrown";
  return Error(Error::Kind::StaticSync);
}

// A missing directory counts as empty, because the store may not have been created yet.
// Subdirectories are listed too, and the sorted set makes comparisons independent of directory
// order.
std::set<std::string> store_files(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Accepts lower-case hex only, with version digit 7 at the start of the third group and a variant
// digit of 8, 9, a or b at the start of the fourth.
const std::regex kUuid7("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// A store on temporary user directories.
class StoreTest : public ::testing::Test {
 protected:
  // `dir` has to stay the first member: members are initialised in declaration order, and both
  // guards build their values from its path. Destruction runs the other way, so the guards go
  // before the directory does.
  TempDir dir;
  EnvGuard home{"HOME", dir.path().string()};
  EnvGuard data{"XDG_DATA_HOME", (dir.path() / "data").string()};
  fs::path store() const { return dir.path() / "data" / "corvala" / "images"; }
  // Creates the source directory on each call but not the file, so it also serves for naming a
  // file that must be missing.
  fs::path source(const std::string& name) const {
    fs::create_directories(dir.path() / "src");
    return dir.path() / "src" / name;
  }
  // The extension selects the encoder, which makes the content match the name. Tests that want
  // content and name to disagree use `write_bytes` instead.
  fs::path write_source(const std::string& name, const Image& img) {
    const auto ext = *file_extension(name);
    const fs::path p = source(name);
    write_bytes(p, image::encode(*image::format_from_extension(ext), img));
    return p;
  }
};

}  // namespace

TEST(ImageFit, SizesFollowTheFitRule) {
  struct Case {
    std::uint32_t w, h, bw, bh, nw, nh;
  };
  // The scale is the smaller of the two box-to-side ratios: for 2 × 3 it is 1024 / 3, and 2 ×
  // 341.33 rounds to 683. A zero side comes out as 1 while a non-zero partner still fills the box,
  // so 0 × 5 becomes 1 × 200 and 0 × 0 becomes 1 × 1.
  const Case cases[] = {
      {3000, 2000, 1024, 1024, 1024, 683},   // 682.67 rounds up
      {100, 50, 1024, 1024, 1024, 512},      // enlarged
      {1024, 1024, 1024, 1024, 1024, 1024},  // exact size: unchanged
      {2, 3, 1024, 1024, 683, 1024},
      {400, 100, 200, 200, 200, 50},
      {50, 50, 200, 200, 200, 200},
      {2000, 1000, 1024, 1024, 1024, 512},
      {2048, 5, 1024, 1024, 1024, 3},  // 2.5: half away from zero
      {100000, 1, 200, 200, 200, 1},   // a side never below 1
      {0, 0, 200, 200, 1, 1},
      {0, 5, 200, 200, 1, 200},
      {5, 0, 200, 200, 200, 1},
  };
  for (const auto& c : cases) {
    const auto [nw, nh] = image::fit_size(c.w, c.h, c.bw, c.bh);
    EXPECT_EQ(nw, c.nw) << c.w << "x" << c.h;
    EXPECT_EQ(nh, c.nh) << c.w << "x" << c.h;
  }
}

TEST(ImageFit, ZeroSizedImageBecomesZeroPixels) {
  // There is no source pixel to sample, so the result is all zeros, which is transparent black for
  // RGBA. 0 × 7 becomes 1 × 200, or 800 bytes.
  Image empty(0, 7, 4, SampleType::U8);
  const Image out = image::fit_into(empty, 200, 200);
  EXPECT_EQ(out.width, 1u);
  EXPECT_EQ(out.height, 200u);
  EXPECT_EQ(out.data.size(), 200u * 4);
  for (auto b : out.data) ASSERT_EQ(b, 0);
}

TEST(ImageFit, LanczosKeepsFlatImagesFlatAtEveryEdgeAndDepth) {
  // A flat image must stay flat after resampling, also at the borders where taps are cut off.
  struct Case {
    SampleType type;
    float value;
  };
  // The float value 5.25 lies above 1 on purpose: it would be lost if float samples were clamped
  // to 0..1 like normalised ones.
  for (const Case c : {Case{SampleType::U8, 200.0f}, Case{SampleType::U16, 40000.0f}, Case{SampleType::F32, 5.25f}}) {
    // The three targets enlarge both sides, shrink both sides, and keep the width of 97 while
    // changing just the height.
    for (auto [nw, nh] : {std::pair{1024u, 512u}, std::pair{13u, 7u}, std::pair{97u, 300u}}) {
      Image img(97, 61, 3, c.type);
      for (std::size_t i = 0; i < img.sample_count(); ++i) {
        if (c.type == SampleType::U8)
          img.samples<std::uint8_t>()[i] = std::uint8_t(c.value);
        else if (c.type == SampleType::U16)
          img.samples<std::uint16_t>()[i] = std::uint16_t(c.value);
        else
          img.samples<float>()[i] = c.value;
      }
      const Image out = image::resample_lanczos3(img, nw, nh);
      ASSERT_EQ(out.type, c.type);
      ASSERT_EQ(out.width, nw);
      ASSERT_EQ(out.height, nh);
      for (std::size_t i = 0; i < out.sample_count(); ++i) {
        float v = c.type == SampleType::U8    ? out.samples<std::uint8_t>()[i]
                  : c.type == SampleType::U16 ? out.samples<std::uint16_t>()[i]
                                              : out.samples<float>()[i];
        // Integer samples differ by whole numbers, so a tolerance of 0.5 demands an exact match.
        // Floats get room for rounding in the weighted sums.
        ASSERT_NEAR(v, c.value, c.type == SampleType::F32 ? 1e-4 : 0.5) << i;
      }
    }
  }
}

TEST(ImageFit, LanczosKeepsContentInPlace) {
  // Left half red, right half blue: after shrinking and enlarging, each side keeps its colour.
  for (auto [nw, nh] : {std::pair{25u, 10u}, std::pair{1000u, 400u}}) {
    const Image out = image::resample_lanczos3(sample_image(100, 40, 3, SampleType::U8), nw, nh);
    // The probes sit one eighth in from the left and right edges, away from the colour change in
    // the middle where the filter mixes both halves. At width 25 these are columns 3 and 21.
    EXPECT_NEAR(sample_at(out, nw / 8, nh / 2, 0), 0.8f, 0.02f);
    EXPECT_NEAR(sample_at(out, nw - 1 - nw / 8, nh / 2, 2), 0.9f, 0.02f);
  }
}

TEST(ImageFormats, MimeTableAndExtensionsIgnoringCase) {
  // Several extensions share one format and MIME type, and the mixed cases show that letter case
  // does not matter in the lookup.
  const std::pair<const char*, const char*> table[] = {
      {"png", "image/png"},
      {"APNG", "image/png"},
      {"jpg", "image/jpeg"},
      {"JPEG", "image/jpeg"},
      {"jfif", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"pbm", "image/x-portable-anymap"},
      {"pgm", "image/x-portable-anymap"},
      {"ppm", "image/x-portable-anymap"},
      {"pam", "image/x-portable-anymap"},
      {"pnm", "image/x-portable-anymap"},
      {"tif", "image/tiff"},
      {"TIFF", "image/tiff"},
      {"tga", "image/x-targa"},
      {"dds", "image/vnd-ms.dds"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"hdr", "image/vnd.radiance"},
      {"exr", "image/x-exr"},
      {"ff", "application/octet-stream"},
      {"avif", "image/avif"},
      {"qoi", "image/x-qoi"},
  };
  for (const auto& [ext, mime] : table) {
    auto f = image::format_from_extension(ext);
    ASSERT_TRUE(f) << ext;
    EXPECT_EQ(image::mime_type(*f), mime) << ext;
  }
  // The whole extension must match: a trailing space or an extra digit is refused, and so is the
  // empty extension of a name that ends in a dot.
  for (const char* none : {"", "pcx", "heif", "txt", "png ", "jpg2"})
    EXPECT_FALSE(image::format_from_extension(none)) << none;
}

TEST(ImageFormats, EveryEncodableFormatRoundTripsItsPixelType) {
  struct Case {
    Format f;
    std::uint8_t channels;
    SampleType type;
    SampleType decoded;
    float tolerance;
  };
  // A tolerance of 0 marks a lossless round trip. GIF qualifies because the sample image has just
  // two colours and one fully transparent pixel, well within a palette. JPEG, HDR and EXR get
  // slack for the precision they lose.
  const Case cases[] = {
      {Format::Png, 4, SampleType::U8, SampleType::U8, 0},
      {Format::Png, 3, SampleType::U16, SampleType::U16, 0},
      {Format::Png, 1, SampleType::U8, SampleType::U8, 0},
      {Format::Png, 2, SampleType::U16, SampleType::U16, 0},
      {Format::Jpeg, 3, SampleType::U8, SampleType::U8, 0.06f},
      {Format::Gif, 4, SampleType::U8, SampleType::U8, 0},
      {Format::WebP, 4, SampleType::U8, SampleType::U8, 0},
      {Format::WebP, 3, SampleType::U8, SampleType::U8, 0},
      {Format::Pnm, 3, SampleType::U8, SampleType::U8, 0},
      {Format::Pnm, 1, SampleType::U16, SampleType::U16, 0},
      {Format::Pnm, 4, SampleType::U8, SampleType::U8, 0},
      {Format::Tiff, 3, SampleType::U8, SampleType::U8, 0},
      {Format::Tiff, 4, SampleType::U16, SampleType::U16, 0},
      {Format::Tiff, 3, SampleType::F32, SampleType::F32, 0},
      {Format::Tga, 4, SampleType::U8, SampleType::U8, 0},
      {Format::Bmp, 3, SampleType::U8, SampleType::U8, 0},
      {Format::Bmp, 4, SampleType::U8, SampleType::U8, 0},
      {Format::Hdr, 3, SampleType::F32, SampleType::F32, 0.01f},
      {Format::OpenExr, 4, SampleType::F32, SampleType::F32, 0.001f},
      {Format::Farbfeld, 4, SampleType::U16, SampleType::U16, 0},
      {Format::Qoi, 4, SampleType::U8, SampleType::U8, 0},
      {Format::Ico, 4, SampleType::U8, SampleType::U8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(image::format_name(c.f)) + " channels " + std::to_string(c.channels));
    const Image src = sample_image(40, 20, c.channels, c.type);
    const auto bytes = image::encode(c.f, src);
    const Image back = image::decode(c.f, bytes);
    ASSERT_EQ(back.width, 40u);
    ASSERT_EQ(back.height, 20u);
    EXPECT_EQ(back.type, c.decoded);
    // The channel count must survive too, so a decoder that widens grey to RGB or adds an alpha
    // channel to RGB input fails here.
    EXPECT_EQ(back.channels, c.channels);
    // Both points are well away from the colour change at x = 20 and from the transparent corner,
    // so JPEG blur around those places does not count against the result. One point lies in each
    // half.
    for (auto [x, y] : {std::pair{2u, 3u}, std::pair{37u, 15u}}) {
      for (unsigned ch = 0; ch < back.channels; ++ch) {
        EXPECT_NEAR(sample_at(back, x, y, ch), sample_at(src, x, y, ch), c.tolerance + 1e-6f)
            << x << "," << y << " " << ch;
      }
    }
  }
}

TEST(ImageFormats, DecodingIsByExtensionNeverByContent) {
  // Valid PNG bytes go to the decoders of other formats. Recognising the content and decoding it
  // anyway would be wrong here; each must fail with an image error.
  const auto png = image::encode(Format::Png, sample_image(8, 8, 4, SampleType::U8));
  for (Format f : {Format::Tga, Format::Bmp, Format::Jpeg, Format::Gif, Format::Qoi, Format::Hdr}) {
    const Error e = thrown([&] { image::decode(f, png); });
    EXPECT_EQ(e.kind(), Error::Kind::Image) << image::format_name(f);
  }
  EXPECT_EQ(thrown([&] { image::decode(Format::Avif, png); }).kind(), Error::Kind::Image);
  // DDS works in one direction only: it can be decoded, but encoding to it is refused even for an
  // ordinary RGBA image.
  EXPECT_EQ(thrown([&] { image::encode(Format::Dds, sample_image(8, 8, 4, SampleType::U8)); }).kind(),
            Error::Kind::Image);
}

namespace {
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // `0u - (c & 1)` is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch. This is the bit-reflected CRC-32 that PNG chunks use.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}
// Writes the highest byte first, as PNG, farbfeld and QOI store sizes: 20000 is 0x4E20 and becomes
// 00 00 4E 20.
void be(std::vector<std::uint8_t>& o, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) o.push_back(std::uint8_t(v >> s));
}
std::vector<std::uint8_t> text_bytes(const std::string& s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(ImageFormats, HeadersClaimingMoreThan512MiBAreRefusedBeforeDecoding) {
  // 20000 × 20000 RGBA at 8 bits would need 1.6 GB.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The type name is kept with the chunk data because the checksum covers both. The length field
  // covers neither the type nor the checksum, so it is written separately as 13: two 4-byte sizes
  // and 5 single bytes.
  std::vector<std::uint8_t> ihdr = {'I', 'H', 'D', 'R'};
  be(ihdr, 20000);
  be(ihdr, 20000);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  be(png, 13);
  png.insert(png.end(), ihdr.begin(), ihdr.end());
  // A correct checksum matters: with a wrong one the file could be refused as corrupt before its
  // size is looked at.
  be(png, crc32(ihdr.data(), ihdr.size()));

  std::vector<std::uint8_t> ff = text_bytes("farbfeld");
  be(ff, 20000);
  be(ff, 20000);
  std::vector<std::uint8_t> qoi = text_bytes("qoif");
  be(qoi, 20000);
  be(qoi, 20000);
  qoi.insert(qoi.end(), {4, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  // None of these inputs holds the pixels it declares. The `Limits` text below therefore proves
  // that the header was judged first; a decoder that went for the data would complain about
  // missing bytes instead.
  const std::pair<Format, std::vector<std::uint8_t>> cases[] = {
      {Format::Png, png},
      {Format::Farbfeld, ff},
      {Format::Qoi, qoi},
      {Format::Pnm, text_bytes("P6\n30000 30000\n255\n")},
      {Format::Hdr, text_bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20000 +X 20000\n")},
  };
  for (const auto& [f, bytes] : cases) {
    const Error e = thrown([&] { image::decode(f, bytes); });
    EXPECT_EQ(e.kind(), Error::Kind::Image) << image::format_name(f);
    EXPECT_NE(e.message().find("Limits"), std::string::npos) << image::format_name(f) << ": " << e.message();
  }
  // Just under the limit the header passes the check (and the missing data fails later).
  std::vector<std::uint8_t> small = text_bytes("farbfeld");
  be(small, 8192);
  be(small, 8192);  // 8192² × 8 bytes = exactly 512 MiB
  // The limit is inclusive: a size of exactly 512 MiB gets past it. Decoding still fails, but for
  // another reason than `Limits`.
  const Error e = thrown([&] { image::decode(Format::Farbfeld, small); });
  EXPECT_EQ(e.message().find("Limits"), std::string::npos) << e.message();
}

TEST(DecodeBudget, DecodesAtOnceStayUnderTheCeilingAndABigOneRunsAlone) {
  // Reservations as decoders make them, without the allocations: what is held at any moment.
  struct Peak {
    std::mutex mu;
    std::uint64_t reserved = 0;
    std::size_t scopes = 0, running = 0;
    bool big_shared = false;
  } peak;
  constexpr std::uint64_t kMiB = 1 << 20;
  auto decode = [&](std::uint64_t declared) {
    // The slot is taken before the count goes up, and at the end the count goes down before the
    // slot is released, because locals are destroyed in reverse order. `running` can thus never
    // show more decodes than really hold a slot.
    const image::DecodeScope scope;
    {
      std::lock_guard lock(peak.mu);
      peak.scopes = std::max(peak.scopes, ++peak.running);
    }
    // A reservation counts double the declared bytes, as the comparisons below show: 200 MiB
    // declared holds 400 MiB of the budget.
    image::reserve_decoded(declared);
    {
      std::lock_guard lock(peak.mu);
      const auto now = image::reserved_decode_bytes();
      peak.reserved = std::max(peak.reserved, now);
      // A decode whose doubled size exceeds the whole budget can be admitted only while nothing
      // else is reserved. The total seen at that moment must then equal its own share, and a
      // different value means another decode ran beside it.
      if (2 * declared > image::kDecodePixelBudget && now != 2 * declared) peak.big_shared = true;
    }
    // Holding the reservation for a while makes the threads overlap; without the pause they might
    // run one after another and prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(peak.mu);
    --peak.running;
  };
  std::vector<std::thread> threads;
  // Threads 3, 7 and 11 declare 600 MiB and the other nine 200 MiB, so large and small requests
  // compete for the budget.
  for (int i = 0; i < 12; ++i) threads.emplace_back(decode, (i % 4 == 3 ? 600 : 200) * kMiB);
  // All threads are joined before `peak` is read, which is why the checks below need no lock.
  for (auto& t : threads) t.join();
  EXPECT_LE(peak.scopes, image::kDecodeSlots);
  // The ceiling is the budget, or the one decode that needs more and ran alone.
  EXPECT_LE(peak.reserved, 2 * 600 * kMiB) << peak.reserved / kMiB << " MiB";
  EXPECT_FALSE(peak.big_shared);
  EXPECT_EQ(image::reserved_decode_bytes(), 0u);
}

TEST(ImageFormats, EmptyAndTruncatedGifsFailCleanly) {
  // One input has no bytes at all, the other ends right after the 6-byte signature, before any
  // screen size.
  for (const std::vector<std::uint8_t>& bytes :
       {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a'}}) {
    EXPECT_EQ(thrown([&] { image::decode(Format::Gif, bytes); }).kind(), Error::Kind::Image);
  }
}

TEST(Uuid, Version7CanonicalTextWithTimeStamp) {
  // The clock is read before the UUID is made and cut to whole milliseconds like the time stamp
  // itself, so the stamp can equal this value but not fall below it.
  const auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string u = new_uuid_v7();
  ASSERT_TRUE(std::regex_match(u, kUuid7)) << u;
  // The first 48 bits are the time in milliseconds: 8 hex digits, a dash, then 4 more. The fixed
  // value at the end shows the same split, 0x0123456789AB giving `01234567-89ab`.
  const std::uint64_t ms = std::stoull(u.substr(0, 8) + u.substr(9, 4), nullptr, 16);
  EXPECT_GE(std::int64_t(ms), before);
  EXPECT_LE(std::int64_t(ms), before + 5000);
  EXPECT_NE(new_uuid_v7(), new_uuid_v7());
  EXPECT_EQ(uuid_v7_at(0x0123456789ABull).substr(0, 13), "01234567-89ab");
}

TEST(Base64, StandardAlphabetWithPadding) {
  // The inputs cover the three padding cases: a remainder of one byte gives two signs, two bytes
  // give one, and none gives no padding. The last row encodes to the values 62, 63 and 60, which
  // pins `+` and `/` and thereby the standard alphabet.
  const std::pair<std::string, std::string> table[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [raw, enc] : table) {
    EXPECT_EQ(base64_encode(raw), enc);
    auto dec = base64_decode(enc);
    ASSERT_TRUE(dec);
    EXPECT_EQ(std::string(dec->begin(), dec->end()), raw);
  }
  // Text whose length is not a multiple of 4 is refused, and so is a padding sign in the middle.
  EXPECT_FALSE(base64_decode("Zg="));
  EXPECT_FALSE(base64_decode("Z=g="));
}

TEST_F(StoreTest, PathsTakeOnlyTheLastComponent) {
  // Directories in a reference are dropped, not resolved, so the result lies directly in the
  // store. A trailing slash or `/.` does not count as the last component; with no usable name
  // left, or with `..`, there is no path.
  EXPECT_EQ(*stored_image_path("../x.png"), store() / "x.png");
  EXPECT_EQ(*stored_image_path("/etc/passwd"), store() / "passwd");
  EXPECT_EQ(*stored_image_path("a/b.png/"), store() / "b.png");
  EXPECT_EQ(*stored_image_path("a/b.png/."), store() / "b.png");
  for (const char* none : {"", "/", "a/..", "..", "."}) EXPECT_FALSE(stored_image_path(none)) << none;
  EXPECT_EQ(file_extension("x.JPG"), "JPG");
  // A leading dot starts the name, not an extension, so `.png` has none. `trailing.` does have
  // one, the empty string, which is a different answer from none.
  EXPECT_FALSE(file_extension(".png"));
  EXPECT_FALSE(file_extension("noext"));
  EXPECT_EQ(file_extension("trailing."), "");
}

TEST_F(StoreTest, DialogFormatsAreStoredFittedUnderUuidNames) {
  for (const char* ext : {"jpg", "jpeg", "png", "gif", "bmp", "tiff", "webp", "tif", "ppm", "pgm", "pam", "tga", "hdr",
                          "exr", "ff", "qoi"}) {
    SCOPED_TRACE(ext);
    const auto f = *image::format_from_extension(ext);
    // A PGM file holds grey samples only, and HDR and EXR are written from floats here; the source
    // image has to suit the encoder of its extension.
    const bool grey = std::string(ext) == "pgm";
    const SampleType t = (f == Format::Hdr || f == Format::OpenExr) ? SampleType::F32 : SampleType::U8;
    const fs::path src = write_source(std::string("photo.") + ext, sample_image(100, 50, grey ? 1 : 3, t));
    ImageBatch batch;
    const std::string name = batch.store(src.string());
    ASSERT_TRUE(std::regex_match(name, std::regex(std::string("[0-9a-f-]{36}\\.") + ext))) << name;
    EXPECT_TRUE(std::regex_match(name.substr(0, 36), kUuid7));
    const Image stored = read_image(store() / name);
    EXPECT_EQ(stored.width, 1024u);
    EXPECT_EQ(stored.height, 512u);
    // The stored image is 1024 wide, so columns 100 and 900 lie in different halves. The left
    // level is 0.8 for grey and for red alike; on the right it is 0.2 for grey and 0.1 for red.
    EXPECT_NEAR(sample_at(stored, 100, 256, 0), grey ? 0.8f : 0.8f, 0.08f);
    EXPECT_NEAR(sample_at(stored, 900, 256, 0), grey ? 0.2f : 0.1f, 0.08f);
  }
}

TEST_F(StoreTest, LargeJpegShrinksAndExactSizeStaysUnchanged) {
  {
    const fs::path src = write_source("big.jpg", sample_image(3000, 2000, 3, SampleType::U8));
    ImageBatch batch;
    const Image stored = read_image(store() / batch.store(src.string()));
    EXPECT_EQ(stored.width, 1024u);
    EXPECT_EQ(stored.height, 683u);
  }
  {
    // Exactly 1024 × 1024: stored without resampling, so a lossless copy equals the source.
    Image src_img(1024, 1024, 3, SampleType::U8);
    // Neighbouring bytes vary strongly, so any resampling would change them. On a flat image the
    // comparison could not tell a copy from a resample.
    for (std::size_t i = 0; i < src_img.data.size(); ++i) src_img.data[i] = std::uint8_t((i * 7919) >> 3);
    const fs::path src = write_source("exact.png", src_img);
    ImageBatch batch;
    const Image stored = read_image(store() / batch.store(src.string()));
    EXPECT_EQ(stored.data, src_img.data);
  }
}

TEST_F(StoreTest, ExtensionCaseIsKeptAndMimeComesFromIt) {
  const fs::path src = write_source("holiday.JPG", sample_image(64, 64, 3, SampleType::U8));
  ImageBatch batch;
  const std::string name = batch.store(src.string());
  // The UUID takes the first 36 characters, so the rest is the extension with its dot, in the case
  // the source used.
  ASSERT_EQ(name.substr(36), ".JPG");
  // With no box the stored bytes are sent at their stored size: the 64 × 64 source was enlarged on
  // storing, so the payload decodes to a width of 1024.
  const ChatImagePayload p = encode_prompt_image({7, 1, std::string("origin"), name}, std::nullopt);
  EXPECT_EQ(p.mime, "image/jpeg");
  EXPECT_EQ(p.id, 7);
  EXPECT_EQ(p.origin, "origin");
  const auto bytes = base64_decode(p.base64);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(image::decode(Format::Jpeg, *bytes).width, 1024u);
}

TEST_F(StoreTest, StoredNamesAreReusedWithoutCopying) {
  const fs::path src = write_source("a.png", sample_image(10, 10, 3, SampleType::U8));
  ImageBatch batch;
  const std::string name = batch.store(src.string());
  const auto files = store_files(store());
  EXPECT_EQ(batch.store(name), name);
  // Reuse is decided by the last path component. The directory `elsewhere` does not exist, yet the
  // name is found in the store and comes back without a read or a copy.
  EXPECT_EQ(batch.store((dir.path() / "elsewhere" / name).string()), name);
  EXPECT_EQ(store_files(store()), files);
}

TEST_F(StoreTest, OutsideReferencesStayConfined) {
  // A file beside the store's parent must never be taken as a stored file.
  write_bytes(dir.path() / "data" / "corvala" / "x.png",
              image::encode(Format::Png, sample_image(4, 4, 3, SampleType::U8)));
  fs::create_directories(store());
  const Error e = thrown([&] { encode_prompt_image({1, 1, std::nullopt, "../x.png"}, std::nullopt); });
  EXPECT_EQ(e.kind(), Error::Kind::Io);
  EXPECT_EQ(e.message(), "NotFound");
  EXPECT_EQ(thrown([&] {
              encode_prompt_image({1, 1, std::nullopt, "/etc/passwd"}, std::nullopt);
            }).message(),
            "NotFound");

  ImageBatch batch;
  // Unlike a stored reference, a path given to `store` may name a source outside the store. This
  // one is turned down for its lack of an image extension, hence an `Image` error and not `Io`.
  EXPECT_EQ(thrown([&] { batch.store("/etc/passwd"); }).kind(), Error::Kind::Image);
  EXPECT_TRUE(store_files(store()).empty());
}

TEST_F(StoreTest, FailuresNameTheirKind) {
  ImageBatch batch;
  const Error missing = thrown([&] { batch.store(source("missing.png").string()); });
  EXPECT_EQ(missing.kind(), Error::Kind::Io);
  EXPECT_EQ(missing.message(), "NotFound");

  const auto png = image::encode(Format::Png, sample_image(100, 50, 3, SampleType::U8));
  // The bytes are a valid PNG each time, so the name alone causes the failure: unknown, absent or
  // undecodable extensions, and decoders that refuse PNG content.
  for (const char* name : {"pic.avif", "pic.pcx", "pic", "pic.dds", "pic.ico"}) {
    write_bytes(source(name), png);
    const Error e = thrown([&] { batch.store(source(name).string()); });
    EXPECT_EQ(e.kind(), Error::Kind::Image) << name << ": " << e.debug();
  }
  EXPECT_TRUE(store_files(store()).empty());
}

TEST_F(StoreTest, PastedImageIsStoredAndLeavesTheCacheOnlyAtCommit) {
  // 2 × 3 pixels at 4 bytes each make the 24 bytes the cache insists on.
  ClipboardImagePayload p{std::vector<std::uint8_t>(24, 200), 2, 3};
  const std::string ref = cache_clipboard_image(p);
  {
    ImageBatch failed_send;
    const std::string name = failed_send.store(ref);
    // Pasted pixels have no file name to take an extension from; they are stored as PNG and fitted
    // like other images, 2 × 3 becoming 683 × 1024.
    EXPECT_EQ(name.substr(36), ".png");
    const Image stored = read_image(store() / name);
    EXPECT_EQ(stored.width, 683u);
    EXPECT_EQ(stored.height, 1024u);
  }  // no commit: the paste can be sent again
  ASSERT_TRUE(get_clipboard_image(ref));
  {
    ImageBatch batch;
    batch.store(ref);
    EXPECT_TRUE(get_clipboard_image(ref));
    batch.committed();
    EXPECT_FALSE(get_clipboard_image(ref));
  }
  ImageBatch again;
  EXPECT_EQ(thrown([&] { again.store(ref); }).kind(), Error::Kind::NotExists);
}

TEST_F(StoreTest, ShortClipboardPayloadIsRefused) {
  // Only a payload inserted without the cache's checks can be short.
  clipboard_cache().insert("short-key", ClipboardImagePayload{std::vector<std::uint8_t>(10), 2, 3});
  ImageBatch batch;
  // The payload has 10 bytes where 2 × 3 needs 24. `store` checks the length again itself, with a
  // message of its own, and does not rely on the check made when pasting.
  const Error e = thrown([&] { batch.store("clipboard:short-key"); });
  EXPECT_EQ(e.kind(), Error::Kind::Message);
  EXPECT_EQ(e.message(), "Invalid clipboard image data");
  // This cache is shared by the whole test process, so the entry is removed before the next test.
  clipboard_cache().remove("short-key");
}

TEST(ClipboardCache, ValidatesSizesExactly) {
  ClipboardImageCache cache;
  struct Case {
    std::uint32_t w, h;
    std::size_t bytes;
    const char* error;  // nullptr: accepted
  };
  // 65536 × 16384 × 4 is exactly 2^32 bytes, one more than 32 bits can hold. Wrapped, it would be
  // 0 and match the zero bytes supplied, so the size has to be computed wider. An image of 0 × 0
  // with no bytes is consistent and accepted.
  const Case cases[] = {
      {2, 3, 24, nullptr},
      {2, 3, 23, "Clipboard image data is invalid"},
      {2, 3, 25, "Clipboard image data is invalid"},
      {65536, 16384, 0, "Clipboard image is too large"},
      {65536, 65536, 0, "Clipboard image is too large"},
      {0, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    ClipboardImagePayload p{std::vector<std::uint8_t>(c.bytes, 7), c.w, c.h};
    if (!c.error) {
      const std::string ref = cache.cache(p);
      EXPECT_EQ(ref.size(), 46u);
      EXPECT_EQ(ref.substr(0, 10), "clipboard:");
      EXPECT_TRUE(std::regex_match(ref.substr(10), kUuid7));
      auto back = cache.get(*clipboard_key(ref));
      ASSERT_TRUE(back);
      EXPECT_EQ(back->rgba, p.rgba);
      EXPECT_EQ(back->width, c.w);
      EXPECT_EQ(back->height, c.h);
    } else {
      const Error e = thrown([&] { cache.cache(p); });
      EXPECT_EQ(e.kind(), Error::Kind::Message);
      EXPECT_EQ(e.message(), c.error) << c.w << "x" << c.h;
    }
  }
  // Two rows are accepted, and refused payloads leave no entry behind. Equal pixels pasted twice
  // get separate references, so using up one does not affect the other.
  EXPECT_EQ(cache.size(), 2u);
  ClipboardImagePayload same{std::vector<std::uint8_t>(4, 1), 1, 1};
  EXPECT_NE(cache.cache(same), cache.cache(same));
}

TEST(ClipboardCache, ReferencesAreExactlyTheLowerCasePrefix) {
  // An empty key is still a key, so the result is present but empty; a reference without the exact
  // prefix at its start gives none.
  EXPECT_EQ(clipboard_key("clipboard:"), std::string_view(""));
  EXPECT_EQ(clipboard_key("clipboard:abc"), std::string_view("abc"));
  EXPECT_FALSE(clipboard_key("Clipboard:abc"));
  EXPECT_FALSE(clipboard_key("clipboard"));
  EXPECT_FALSE(clipboard_key("/tmp/clipboard:x"));
  EXPECT_FALSE(get_clipboard_image("clipboard:no-such-key"));
}

TEST(ClipboardCache, IdleExpiryAndCapacityWithAnInjectedClock) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The lambda captures `now` by reference, so advancing the variable moves the cache's clock and
  // no test time is spent waiting.
  ClipboardImageCache cache([&] { return now; });
  ClipboardImagePayload p{std::vector<std::uint8_t>(4, 9), 1, 1};
  const std::string read = std::string(*clipboard_key(cache.cache(p)));
  const std::string idle = std::string(*clipboard_key(cache.cache(p)));
  now += std::chrono::seconds(590);
  // This read at 590 s restarts the idle time of `read`, while `idle` keeps counting from its
  // write.
  ASSERT_TRUE(cache.get(read));
  now += std::chrono::seconds(10);  // 600 s since `idle` was written
  EXPECT_FALSE(cache.get(idle));
  now += std::chrono::seconds(589);  // 599 s since the read
  EXPECT_TRUE(cache.get(read));
  // The successful read just above restarted the time again. An entry is gone at exactly 600 s,
  // while 599 s still finds it.
  now += std::chrono::seconds(600);
  EXPECT_FALSE(cache.get(read));

  ClipboardImageCache small([&] { return now; });
  std::vector<std::string> keys;
  // 129 entries go into room for 128. The clock stands still meanwhile, so the loss of the first
  // is due to capacity and not to age.
  for (int i = 0; i < 129; ++i) keys.emplace_back(*clipboard_key(small.cache(p)));
  EXPECT_EQ(small.size(), 128u);
  EXPECT_FALSE(small.get(keys.front()));
  EXPECT_TRUE(small.get(keys.back()));
}

TEST(ClipboardCache, ReadsTheJsonForms) {
  // In the object form the order of keys is free and unknown keys are ignored. The array form goes
  // by position: pixels, width, height.
  auto ok = read_clipboard_payload(Json::parse(R"({"height":1,"extra":true,"rgba":[1,2,3,4],"width":1})"));
  EXPECT_EQ(ok.rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(ok.width, 1u);
  auto arr = read_clipboard_payload(Json::parse(R"([[5,6,7,8],1,1])"));
  EXPECT_EQ(arr.rgba.front(), 5);
  // Integers just outside the range, such as 256 and -1 for a byte or 2^32 for a size, are
  // reported as an invalid value. A float or a string is reported as an invalid type.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"rgba":[],"width":1})", "missing field `height`"},
      {R"({"width":1,"height":1})", "missing field `rgba`"},
      {R"([[],1])", "invalid length 2, expected struct ClipboardImagePayload with 3 elements"},
      {R"([[],1,1,1])", "invalid length 4, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct ClipboardImagePayload"},
      {R"({"rgba":[256],"width":1,"height":1})", "invalid value: integer `256`, expected u8"},
      {R"({"rgba":[-1],"width":1,"height":1})", "invalid value: integer `-1`, expected u8"},
      {R"({"rgba":[],"width":4294967296,"height":1})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"rgba":[],"width":-1,"height":1})", "invalid value: integer `-1`, expected u32"},
      {R"({"rgba":[],"width":1.5,"height":1})", "invalid type: floating point 1.5, expected u32"},
      {R"({"rgba":[1,"2"],"width":1,"height":1})", "invalid type: string \"2\", expected u8"},
      {R"({"rgba":"x","width":1,"height":1})", "invalid type: string \"x\", expected a sequence"},
      // Missing keys and a short array fail before any value is read, an array too long after.
      {R"({"rgba":[256],"width":1})", "missing field `height`"},
      {R"([[256],1])", "invalid length 2, expected struct ClipboardImagePayload with 3 elements"},
      {R"([[256],1,1,1])", "invalid value: integer `256`, expected u8"},
  };
  for (const auto& [text, msg] : bad) {
    try {
      read_clipboard_payload(Json::parse(text));
      ADD_FAILURE() << text;
    } catch (const JsonError& e) {
      EXPECT_EQ(std::string(e.what()), msg) << text;
    }
  }
}

namespace {
// The id is read right after the insert, on the same connection, because a later insert would
// replace it.
std::int64_t add_chat(db::Connection& c, std::int64_t session) {
  c.prepare("INSERT INTO chats (session_id, content) VALUES (?1, 'x')").bind(1, session).run();
  return c.last_insert_rowid();
}
std::int64_t add_session(db::Connection& c) {
  c.prepare("INSERT INTO sessions (profile_id, current_model) VALUES (0, 'm')").run();
  return c.last_insert_rowid();
}
// `path` takes the bare name that `store` returned, as the clean-up compares rows with names in
// the store directory.
void add_image(db::Connection& c, std::int64_t chat, const std::string& path, const char* origin = "Clipboard") {
  c.prepare("INSERT INTO prompt_images (chat_id, origin, path) VALUES (?1, ?2, ?3)")
      .bind(1, chat)
      .bind(2, origin)
      .bind(3, path)
      .run();
}
}  // namespace

TEST(ImageRows, LoadsAChatsImagesInRowOrder) {
  TestEnv env;
  auto conn = env.conn();
  const auto session = add_session(*conn);
  const auto chat = add_chat(*conn, session);
  // This chat exists but has no images, and must give an empty list and not an error.
  const auto empty_chat = add_chat(*conn, session);
  fs::create_directories(env.data_dir());
  const fs::path src = env.data_dir() / "in.png";
  write_bytes(src, image::encode(Format::Png, sample_image(300, 100, 3, SampleType::U8)));
  std::string a, b;
  {
    ImageBatch batch;
    a = batch.store(src.string());
    b = batch.store(src.string());
  }
  add_image(*conn, chat, a, "first");
  add_image(*conn, chat, b, "second");
  EXPECT_TRUE(load_prompt_images(*conn, empty_chat, std::nullopt).empty());

  const auto full = load_prompt_images(*conn, chat, std::nullopt);
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[0].origin, "first");
  EXPECT_EQ(full[1].origin, "second");
  EXPECT_LT(full[0].id, full[1].id);
  EXPECT_EQ(image::decode(Format::Png, *base64_decode(full[0].base64)).width, 1024u);
  const auto thumbs = load_prompt_images(*env.state().pool, chat, ImageBox{200, 200});
  const Image t = image::decode(Format::Png, *base64_decode(thumbs[1].base64));
  EXPECT_EQ(t.width, 200u);
  // The source is stored as 1024 × 341, and 341 × 200 / 1024 = 66.6 rounds to 67.
  EXPECT_EQ(t.height, 67u);
  EXPECT_EQ(full[0].to_json().dump(),
            OJson({{"id", full[0].id}, {"origin", "first"}, {"base64", full[0].base64}, {"mime", "image/png"}}).dump());

  // The encoded copy kept for unchanged files never hides a file deleted by hand.
  fs::remove(*stored_image_path(b));
  // The first row still has its file, but one missing file fails the whole load.
  const Error e = thrown([&] { load_prompt_images(*conn, chat, std::nullopt); });
  EXPECT_EQ(e.kind(), Error::Kind::Io);
  EXPECT_EQ(e.message(), "NotFound");
}

TEST(ImageCleanup, RemovesOnlyUnnamedFilesAndSparesInFlightOnes) {
  TestEnv env;
  auto conn = env.conn();
  const fs::path store = *paths::images_dir();
  remove_unreferenced_images(*conn);  // no store directory yet: nothing to do

  const fs::path src = env.data_dir() / "in.png";
  fs::create_directories(env.data_dir());
  write_bytes(src, image::encode(Format::Png, sample_image(8, 8, 3, SampleType::U8)));
  const auto kept_session = add_session(*conn);
  const auto gone_session = add_session(*conn);
  std::string kept, gone;
  {
    ImageBatch batch;
    kept = batch.store(src.string());
    gone = batch.store(src.string());
  }
  add_image(*conn, add_chat(*conn, kept_session), kept);
  add_image(*conn, add_chat(*conn, gone_session), gone);
  // Only the session is deleted here. The image row hangs on it through the chat and must go as
  // well, or `gone` would still be named and its file kept.
  conn->prepare("DELETE FROM sessions WHERE id = ?1").bind(1, gone_session).run();

  fs::create_directories(store / "subdir");
  // The byte 0xFF cannot occur in UTF-8 text. A file with such a name is left in place, as is a
  // directory, although no row names either.
  const std::string bad_name = std::string("bad\xff") + ".png";
  { std::ofstream(store / bad_name) << "x"; }
  { std::ofstream(store / "stray.png") << "x"; }

  // Held by pointer so that the batch can be ended at a chosen moment, between the two clean-ups.
  auto in_flight = std::make_unique<ImageBatch>();
  const std::string pending = in_flight->store(src.string());

  remove_unreferenced_images(*conn);
  // `stray.png` and the file of the deleted session are gone. `pending` has no row either and
  // survives solely because its batch is still alive.
  EXPECT_EQ(store_files(store), (std::set<std::string>{kept, "subdir", bad_name, pending}));

  in_flight.reset();  // the transaction ended without a row
  remove_unreferenced_images(*conn);
  EXPECT_EQ(store_files(store), (std::set<std::string>{kept, "subdir", bad_name}));
}

TEST(ImageCleanup, NamesReleasedDuringACleanupStaySparedUntilItEnds) {
  // A batch may commit its row after the clean-up has read the rows and be released before the
  // clean-up reaches its file.
  in_flight_images::add("late.png");
  EXPECT_TRUE(in_flight_images::spared("late.png"));
  {
    in_flight_images::CleanupScope scope;
    // While a clean-up scope is open, a release does not take effect at once; the name stays
    // spared until the scope closes.
    in_flight_images::release("late.png");
    EXPECT_TRUE(in_flight_images::spared("late.png"));
  }
  EXPECT_FALSE(in_flight_images::spared("late.png"));
}

namespace {
// Writes the lowest byte first, in 4 bytes unless told otherwise; the 2-byte form serves the
// 16-bit fields of DDS and ICO.
void le(std::vector<std::uint8_t>& o, std::uint32_t v, int bytes = 4) {
  for (int i = 0; i < bytes; ++i) o.push_back(std::uint8_t(v >> (8 * i)));
}
// A DDS header of the given pixel format block (flags, four-cc, bit count, masks).
std::vector<std::uint8_t> dds_header(std::uint32_t w, std::uint32_t h, std::uint32_t pf_flags, const char* cc,
                                     std::uint32_t bits, std::array<std::uint32_t, 4> masks) {
  // Builds 128 bytes: the 4-byte magic and a header of 124, whose length is its own first field.
  // Height comes before width. A wrong number of zero words would shift the pixel format block and
  // the data behind it.
  std::vector<std::uint8_t> o = text_bytes("DDS ");
  le(o, 124);
  le(o, 0x1007);
  le(o, h);
  le(o, w);
  for (int i = 0; i < 3 + 11; ++i) le(o, 0);
  le(o, 32);
  le(o, pf_flags);
  // Copies exactly four bytes, zeros included, so `cc` must point to at least four.
  o.insert(o.end(), cc, cc + 4);
  le(o, bits);
  for (auto m : masks) le(o, m);
  for (int i = 0; i < 5; ++i) le(o, 0);
  return o;
}
}  // namespace

TEST(ImageFormats, DdsDecodesBlockCompressedAndMaskedSurfaces) {
  // BC1: colour 0 pure red, colour 1 pure blue, every texel index 1 → blue.
  auto bc1 = dds_header(4, 4, 0x4, "DXT1", 0, {0, 0, 0, 0});
  le(bc1, 0xF800, 2);
  le(bc1, 0x001F, 2);
  // Indices take 2 bits each, so the pattern 01 repeated 16 times fills the 4 × 4 block. Two
  // colours and this word make up one 8-byte block.
  le(bc1, 0x55555555);
  const Image a = image::decode(Format::Dds, bc1);
  ASSERT_EQ(a.width, 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(a.data.begin(), a.data.begin() + 4), (std::vector<std::uint8_t>{0, 0, 255, 255}));

  // 32-bit BGRA by masks, 2 × 1.
  auto masked = dds_header(2, 1, 0x41, "\0\0\0\0", 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000});
  masked.insert(masked.end(), {10, 20, 30, 40, 50, 60, 70, 80});
  const Image b = image::decode(Format::Dds, masked);
  // The masks apply to a little-endian word, so the red mask 0x00FF0000 selects the third byte in
  // memory: 10, 20, 30, 40 becomes 30, 20, 10, 40.
  EXPECT_EQ(b.data, (std::vector<std::uint8_t>{30, 20, 10, 40, 70, 60, 50, 80}));

  auto truncated = bc1;
  // Dropping 4 bytes removes the index word and leaves half a block, which must be an error and
  // not a partly filled image.
  truncated.resize(truncated.size() - 4);
  EXPECT_EQ(thrown([&] { image::decode(Format::Dds, truncated); }).kind(), Error::Kind::Image);
}

TEST(ImageFormats, IcoDecodesBitmapEntriesWithTheirMask) {
  // One 2 × 2 entry, 24-bit, bottom-up rows, AND mask hiding the top-left pixel.
  std::vector<std::uint8_t> dib;
  le(dib, 40);
  le(dib, 2);
  // The height counts the colour rows and the mask rows together, so 2 visible rows are declared
  // as 4.
  le(dib, 4);  // doubled height
  le(dib, 1, 2);
  le(dib, 24, 2);
  for (int i = 0; i < 6; ++i) le(dib, 0);
  // Pixels are in BGR order and each row is padded to a multiple of 4 bytes: 2 pixels take 6 bytes
  // plus 2 of padding. The bottom row is blue and green, the top row red and white.
  const std::uint8_t bottom[] = {255, 0, 0, 0, 255, 0, 0, 0}, top[] = {0, 0, 255, 255, 255, 255, 0, 0};
  dib.insert(dib.end(), bottom, bottom + 8);
  dib.insert(dib.end(), top, top + 8);
  le(dib, 0);     // mask, bottom row
  le(dib, 0x80);  // mask, top row: leftmost bit set
  std::vector<std::uint8_t> ico;
  le(ico, 0, 2);
  le(ico, 1, 2);
  le(ico, 1, 2);
  ico.insert(ico.end(), {2, 2, 0, 0});
  le(ico, 1, 2);
  le(ico, 24, 2);
  le(ico, std::uint32_t(dib.size()));
  // The data starts after the 6-byte file header and one 16-byte directory entry, hence 22.
  le(ico, 22);
  ico.insert(ico.end(), dib.begin(), dib.end());
  const Image img = image::decode(Format::Ico, ico);
  ASSERT_EQ(img.width, 2u);
  ASSERT_EQ(img.height, 2u);
  // The decoder turns the rows top first and BGR into RGBA. The masked pixel gets alpha 0 but
  // keeps its red.
  EXPECT_EQ(img.data, (std::vector<std::uint8_t>{255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 255, 255, 0, 255, 0, 255}));
}

TEST(ImageFormats, GifWithManyColoursIsQuantised) {
  Image img(64, 64, 3, SampleType::U8);
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      std::uint8_t* p = &img.data[(y * 64 + x) * 3];
      // Red follows x and green follows y, which makes 4096 different colours, far more than the
      // 256 a GIF palette can hold.
      p[0] = std::uint8_t(x * 4), p[1] = std::uint8_t(y * 4), p[2] = 128;
    }
  }
  const Image back = image::decode(Format::Gif, image::encode(Format::Gif, img));
  ASSERT_EQ(back.width, 64u);
  double err = 0;
  for (std::uint32_t y = 0; y < 64; ++y) {
    // The decoded GIF has 4 channels while the source had 3, so the index steps by 4 here. Red is
    // compared with its original `x * 4`, and the mean over 4096 pixels must stay below 12 levels.
    for (std::uint32_t x = 0; x < 64; ++x) err += std::abs(int(back.data[(y * 64 + x) * 4]) - int(x * 4));
  }
  EXPECT_LT(err / 4096, 12.0);
}

TEST_F(StoreTest, SixteenBitPngStaysSixteenBit) {
  Image deep(50, 50, 3, SampleType::U16);
  // The channels hold 1000, 1001 and 1002, which differ by a single 16-bit step. A detour through
  // 8 bits would merge them.
  for (std::size_t i = 0; i < deep.sample_count(); ++i) deep.samples<std::uint16_t>()[i] = 1000 + std::uint16_t(i % 3);
  const fs::path src = write_source("deep.png", deep);
  ImageBatch batch;
  const Image stored = read_image(store() / batch.store(src.string()));
  EXPECT_EQ(stored.type, SampleType::U16);
  EXPECT_EQ(stored.width, 1024u);
  // Reads channel 1 of the pixel at column 512, row 512. Each channel is flat, so enlarging must
  // give back exactly 1001.
  EXPECT_EQ(stored.samples<std::uint16_t>()[3 * (512 * 1024 + 512) + 1], 1001);
}

TEST_F(StoreTest, DecodableDdsSourceFailsAtEncodingAndLeavesNoFile) {
  // The texture itself is valid and decodes, so `store` gets as far as encoding. The message check
  // below makes sure that the failure comes from that step.
  auto bc1 = dds_header(4, 4, 0x4, "DXT1", 0, {0, 0, 0, 0});
  le(bc1, 0xF800, 2);
  le(bc1, 0x001F, 2);
  le(bc1, 0);
  write_bytes(source("tex.dds"), bc1);
  ImageBatch batch;
  const Error e = thrown([&] { batch.store(source("tex.dds").string()); });
  EXPECT_EQ(e.kind(), Error::Kind::Image);
  EXPECT_NE(e.message().find("cannot be encoded"), std::string::npos) << e.message();
  EXPECT_TRUE(store_files(store()).empty());
}

TEST(ImageFormats, CorruptRadianceRunsFailInsteadOfLooping) {
  const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 16\n";
  std::vector<std::uint8_t> zero_run = text_bytes(head);
  // The first four bytes announce a run-length coded row of width 16. A run of zero pixels makes
  // no progress, so a loop that waits for the row to fill must treat it as an error.
  zero_run.insert(zero_run.end(), {2, 2, 0, 16, 0, 0, 0});  // a literal run of length zero
  std::vector<std::uint8_t> truncated = text_bytes(head);
  // 130 announces a repeat of 130 - 128 = 2 pixels, but the input ends before the value to repeat.
  truncated.insert(truncated.end(), {2, 2, 0, 16, 130});
  for (const auto& bytes : {zero_run, truncated}) {
    EXPECT_EQ(thrown([&] { image::decode(Format::Hdr, bytes); }).kind(), Error::Kind::Image);
  }
}
