/*
 * Decodes the first image of a GIF onto an RGBA canvas and encodes an image as a single GIF frame,
 * using giflib. The library reads and writes through two callbacks that find their memory buffer
 * in UserData. Decoding walks the records, remembers the transparent index from an extension, and
 * returns at the first image. Encoding settles the palette and all pixel indices first, and only
 * then opens the output and writes the parts in the order the format demands.
 */
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "image/codecs/codecs.h"
#include "image/decode_budget.h"

namespace corvala::image::codec {

namespace {

// The input and the read position; read_mem keeps pos at or below the size.
struct Reader {
  Bytes in;
  std::size_t pos = 0;
};

// Gives fewer bytes than asked for at the end of the input, which giflib takes as a read error.
// The clamp also keeps the subtraction from wrapping on the next call.
int read_mem(GifFileType* gif, GifByteType* buf, int n) {
  auto* r = static_cast<Reader*>(gif->UserData);
  const std::size_t k = std::min<std::size_t>(std::size_t(n), r->in.size() - r->pos);
  if (k > 0) std::memcpy(buf, r->in.data() + r->pos, k);
  r->pos += k;
  return int(k);
}

int write_mem(GifFileType* gif, const GifByteType* buf, int n) {
  auto* o = static_cast<Out*>(gif->UserData);
  o->insert(o->end(), buf, buf + n);
  return n;
}

// Closes the decoder on whichever path leaves decode_gif.
struct DecCloser {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};

[[noreturn]] void gif_fail(int err) { decoding_failed("Gif", GifErrorString(err) ? GifErrorString(err) : "failed"); }

}  // namespace

Image decode_gif(Bytes in) {
  Reader r{in};
  int err = 0;
  std::unique_ptr<GifFileType, DecCloser> gif(DGifOpen(&r, read_mem, &err));
  if (!gif) gif_fail(err);
  // -1 matches no index, so without a graphics control extension no pixel counts as transparent.
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) gif_fail(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) decoding_failed("Gif", "no image in the file");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) gif_fail(gif->Error);
      // ext[0] is the length of the block, tested before the four bytes after it are parsed.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // An extension is a chain of blocks that ends with a null pointer. It has to be read to the
      // end before the next record can be fetched.
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) gif_fail(gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) gif_fail(gif->Error);
    const GifImageDesc& d = gif->Image;
    const std::uint32_t fw = std::uint32_t(std::max(0, d.Width)), fh = std::uint32_t(std::max(0, d.Height));
    std::uint32_t cw = std::uint32_t(std::max(0, gif->SWidth)), ch = std::uint32_t(std::max(0, gif->SHeight));
    const std::uint32_t fl = std::uint32_t(std::max(0, d.Left)), ft = std::uint32_t(std::max(0, d.Top));
    // With no usable screen size the canvas reaches to the far edge of the frame: left 10 and
    // width 20 make 30.
    if (cw == 0 || ch == 0) cw = fl + fw, ch = ft + fh;
    // The canvas and the frame's indices, reserved together.
    reserve_decoded(decoded_bytes_within_limit(cw, ch, 4, 1) + decoded_bytes_within_limit(fw, fh, 1, 1));
    // A colour map of the frame itself takes precedence over the shared one.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) decoding_failed("Gif", "no colour map");
    std::vector<GifPixelType> idx(std::size_t(fw) * fh);
    if (d.Interlace) {
      // Interlaced rows arrive in four passes. For height 10 they are 0, 8, then 4, then 2, 6,
      // then 1, 3, 5, 7, 9.
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t y = kStart[pass]; y < fh; y += kStep[pass]) {
          if (DGifGetLine(gif.get(), &idx[std::size_t(y) * fw], int(fw)) == GIF_ERROR) gif_fail(gif->Error);
        }
      }
    } else {
      for (std::uint32_t y = 0; y < fh; ++y) {
        if (DGifGetLine(gif.get(), &idx[std::size_t(y) * fw], int(fw)) == GIF_ERROR) gif_fail(gif->Error);
      }
    }
    Image img(cw, ch, 4, SampleType::U8);
    // The frame may reach past the canvas; the part outside is cut off.
    for (std::uint32_t y = 0; y < fh && ft + y < ch; ++y) {
      for (std::uint32_t x = 0; x < fw && fl + x < cw; ++x) {
        const int i = idx[std::size_t(y) * fw + x];
        // Transparent pixels and indices beyond the colour map leave the canvas pixel as it was
        // constructed.
        if (i == transparent || i >= map->ColorCount) continue;
        std::uint8_t* p = &img.data[(std::size_t(ft + y) * cw + fl + x) * 4];
        p[0] = map->Colors[i].Red;
        p[1] = map->Colors[i].Green;
        p[2] = map->Colors[i].Blue;
        p[3] = 255;
      }
    }
    return img;
  }
}

Out encode_gif(const Image& src) {
  const Image img = convert(src, 4, SampleType::U8);
  if (img.width == 0 || img.height == 0 || img.width > 65535 || img.height > 65535) {
    encoding_failed("Gif", "image dimensions are out of range");
  }
  const std::size_t n = std::size_t(img.width) * img.height;
  std::vector<GifByteType> indices(n);
  std::vector<GifColorType> palette;
  bool transparency = false;
  // Alpha below 128 counts as transparent. One such pixel is enough, and it costs a palette entry,
  // hence the limit of 255.
  for (std::size_t p = 0; p < n && !transparency; ++p) transparency = img.data[p * 4 + 3] < 128;
  const int limit = transparency ? 255 : 256;

  // An exact palette when the colours fit, else median-cut quantisation.
  std::unordered_map<std::uint32_t, int> exact;
  bool fits = true;
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint8_t* px = &img.data[p * 4];
    if (px[3] < 128) continue;
    const std::uint32_t key = (std::uint32_t(px[0]) << 16) | (std::uint32_t(px[1]) << 8) | px[2];
    // The size is taken before the insertion, so new colours are numbered 0, 1, 2 in order of
    // appearance. A known colour keeps its number.
    auto [it, added] = exact.try_emplace(key, int(exact.size()));
    if (added && int(exact.size()) > limit) {
      fits = false;
      break;
    }
    indices[p] = GifByteType(it->second);
  }
  if (fits) {
    palette.resize(exact.size());
    // The map has no useful order, but each colour carries its index, so it lands where the pixels
    // expect it.
    for (const auto& [key, i] : exact)
      palette[i] = GifColorType{GifByteType(key >> 16), GifByteType(key >> 8), GifByteType(key)};
  } else {
    // giflib wants separate colour planes. It rewrites all of indices, including those left from
    // the failed exact attempt, and changes size to the number of colours used.
    std::vector<GifByteType> r(n), g(n), b(n);
    for (std::size_t p = 0; p < n; ++p) r[p] = img.data[p * 4], g[p] = img.data[p * 4 + 1], b[p] = img.data[p * 4 + 2];
    int size = limit;
    palette.resize(256);
    if (GifQuantizeBuffer(img.width, img.height, &size, r.data(), g.data(), b.data(), indices.data(), palette.data()) ==
        GIF_ERROR) {
      encoding_failed("Gif", "colour quantisation failed");
    }
    palette.resize(std::size_t(size));
  }
  int transparent = -1;
  if (transparency) {
    // The palette holds at most 255 colours here, so this index still fits in a byte.
    transparent = int(palette.size());
    palette.push_back(GifColorType{0, 0, 0});
    for (std::size_t p = 0; p < n; ++p) {
      if (img.data[p * 4 + 3] < 128) indices[p] = GifByteType(transparent);
    }
  }
  // A GIF colour table has a power of two of entries, at least two. Five colours give 3 bits and
  // are padded to 8 entries.
  int bits = 1;
  while ((1 << bits) < int(palette.size())) ++bits;
  palette.resize(std::size_t(1) << bits, GifColorType{0, 0, 0});

  Out out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, write_mem, &err);
  if (!gif) encoding_failed("Gif", GifErrorString(err) ? GifErrorString(err) : "failed");
  ColorMapObject* map = GifMakeMapObject(int(palette.size()), palette.data());
  bool ok = map != nullptr;
  if (ok) {
    // Transparency needs the GIF89 format, and the version is written with the screen descriptor,
    // so it is set before that.
    EGifSetGifVersion(gif, true);
    ok = EGifPutScreenDesc(gif, int(img.width), int(img.height), bits, 0, map) == GIF_OK;
  }
  // The control block applies to the image after it, so it must be written before the image
  // descriptor.
  if (ok && transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    const std::size_t len = EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext) == GIF_OK;
  }
  if (ok) ok = EGifPutImageDesc(gif, 0, 0, int(img.width), int(img.height), false, nullptr) == GIF_OK;
  for (std::uint32_t y = 0; ok && y < img.height; ++y) {
    ok = EGifPutLine(gif, &indices[std::size_t(y) * img.width], int(img.width)) == GIF_OK;
  }
  // Read now because closing frees gif.
  const int failure = gif->Error;
  if (map) GifFreeMapObject(map);
  // Closing also writes the trailer, so out is complete only after this call.
  if (EGifCloseFile(gif, &err) == GIF_ERROR && ok) ok = false, void(err);
  if (!ok) encoding_failed("Gif", GifErrorString(failure) ? GifErrorString(failure) : "failed");
  return out;
}

}  // namespace corvala::image::codec
