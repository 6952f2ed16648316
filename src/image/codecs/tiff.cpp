/*
 * Decodes and encodes TIFF in memory with libtiff, which reaches the bytes through the s_
 * callbacks and a Stream that lives on the caller's stack. Decoding copies simple grey and RGB
 * scanlines directly, keeping their sample type, and hands other layouts to libtiff's RGBA
 * conversion, which gives 8-bit RGBA. Encoding writes uncompressed scanlines in the image's own
 * sample type. The TIFF handle must be closed before its Stream goes away, and when writing also
 * before the output is used.
 */
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "image/codecs/codecs.h"

namespace corvala::image::codec {

namespace {

// A TIFF stream over memory: read from a span, or write into a growing buffer.
struct Stream {
  // Set only for reading; s_read returns nothing when it is null.
  const std::uint8_t* in = nullptr;
  // Set only for writing; s_write refuses when it is null.
  Out* out = nullptr;
  // Input length when reading, or the furthest end written so far when writing.
  std::size_t size = 0;
  std::size_t pos = 0;
};

tsize_t s_read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* s = static_cast<Stream*>(h);
  if (!s->in || s->pos >= s->size) return 0;
  // A read across the end is cut short: at pos 90 of 100, a request for 20 bytes returns 10.
  const std::size_t k = std::min<std::size_t>(std::size_t(n), s->size - s->pos);
  std::memcpy(buf, s->in + s->pos, k);
  s->pos += k;
  return tsize_t(k);
}
tsize_t s_write(thandle_t h, tdata_t buf, tsize_t n) {
  auto* s = static_cast<Stream*>(h);
  if (!s->out) return 0;
  const std::size_t end = s->pos + std::size_t(n);
  // Grows only when the write passes the end, so libtiff can seek back and overwrite earlier
  // bytes. A gap left by a forward seek is filled with zeros.
  if (end > s->out->size()) s->out->resize(end);
  std::memcpy(s->out->data() + s->pos, buf, std::size_t(n));
  s->pos = end;
  s->size = std::max(s->size, end);
  return n;
}
toff_t s_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Stream*>(h);
  std::int64_t base = whence == SEEK_CUR ? std::int64_t(s->pos) : whence == SEEK_END ? std::int64_t(s->size) : 0;
  // The offset type is unsigned, so the signed cast restores a negative relative offset. A target
  // past the end is accepted: a read there returns 0 and a write extends the buffer. A target
  // before the start fails and leaves pos as it was.
  const std::int64_t to = base + std::int64_t(off);
  if (to < 0) return toff_t(-1);
  s->pos = std::size_t(to);
  return toff_t(to);
}
// Nothing to release: the Stream and its bytes belong to the caller.
int s_close(thandle_t) { return 0; }
toff_t s_size(thandle_t h) { return static_cast<Stream*>(h)->size; }
// Zero means that no mapping is available, so libtiff goes through s_read.
int s_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void s_unmap(thandle_t, tdata_t, toff_t) {}

// The libtiff handlers are global to the process, so they are cleared once, even when several
// threads arrive together. Failures are then reported only through return values.
void quiet_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

struct Closer {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

}  // namespace

Image decode_tiff(Bytes in) {
  quiet_handlers();
  // Declared before tif so that it is destroyed after it, since closing may still use the stream.
  Stream s{in.data(), nullptr, in.size(), 0};
  std::unique_ptr<TIFF, Closer> tif(
      TIFFClientOpen("memory", "rm", &s, s_read, s_write, s_seek, s_close, s_size, s_map, s_unmap));
  if (!tif) decoding_failed("Tiff", "not a readable TIFF file");
  std::uint32_t w = 0, h = 0;
  std::uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG,
                format = SAMPLEFORMAT_UINT;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h)) {
    decoding_failed("Tiff", "missing image dimensions");
  }
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  // Has no library default: a missing tag leaves the MINISBLACK set above.
  TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);

  // Plain strips of grey or RGB samples are read as they are (8 or 16 bits, or 32-bit float);
  // everything else goes through libtiff's RGBA reader.
  const bool plain_photometric = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ||
                                 (photometric == PHOTOMETRIC_RGB && spp >= 3);
  const bool plain_samples =
      (format == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16)) || (format == SAMPLEFORMAT_IEEEFP && bps == 32);
  // Grey keeps one sample, or two when extra samples exist, so a grey file with four samples per
  // pixel yields two channels. The 0 for RGB is not used, as the next line picks 3 or 4 then.
  const std::uint8_t grey_channels = photometric == PHOTOMETRIC_RGB ? 0 : std::uint8_t(spp >= 2 ? 2 : 1);
  const std::uint8_t channels = photometric == PHOTOMETRIC_RGB ? std::uint8_t(spp >= 4 ? 4 : 3) : grey_channels;
  if (plain_photometric && plain_samples && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tif.get()) && spp <= 4) {
    const SampleType type = bps == 8 ? SampleType::U8 : bps == 16 ? SampleType::U16 : SampleType::F32;
    // Checked with the samples stored in the file, which may be more than the channels kept.
    check_decoded_size(w, h, spp, bps / 8);
    Image img(w, h, channels, type);
    const std::size_t ss = sample_size(type);
    // Takes the larger of libtiff's row size and the computed one, so that neither the read nor
    // the copy loop can overrun it.
    std::vector<std::uint8_t> line(
        std::max<std::size_t>(std::size_t(TIFFScanlineSize(tif.get())), std::size_t(w) * spp * ss));
    for (std::uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0) decoding_failed("Tiff", "cannot read the image data");
      std::uint8_t* dst = img.data.data() + std::size_t(y) * img.row_bytes();
      for (std::uint32_t x = 0; x < w; ++x) {
        // Keeps the leading samples of each pixel. For 16-bit grey with four samples, the source
        // advances 8 bytes per pixel and 4 are copied.
        std::memcpy(dst + std::size_t(x) * channels * ss, line.data() + std::size_t(x) * spp * ss, channels * ss);
      }
    }
    // Here zero means white, so grey is inverted: 8-bit 0 becomes 255 and float 0.25 becomes 0.75.
    // Only the first sample of each pixel changes; a second one stays as read.
    if (photometric == PHOTOMETRIC_MINISWHITE) {
      const std::size_t n = std::size_t(w) * h;
      for (std::size_t p = 0; p < n; ++p) {
        const std::size_t i = p * channels;
        if (type == SampleType::U8)
          img.data[i] = std::uint8_t(255 - img.data[i]);
        else if (type == SampleType::U16)
          img.samples<std::uint16_t>()[i] = std::uint16_t(65535 - img.samples<std::uint16_t>()[i]);
        else
          img.samples<float>()[i] = 1.0f - img.samples<float>()[i];
      }
    }
    return img;
  }
  check_decoded_size(w, h, 4, 1);
  Image img(w, h, 4, SampleType::U8);
  // Asks for the top row first, as libtiff's plain RGBA call would start at the bottom. The final
  // 0 lets it carry on after a read error where it can.
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, reinterpret_cast<std::uint32_t*>(img.data.data()),
                                 ORIENTATION_TOPLEFT, 0)) {
    decoding_failed("Tiff", "cannot read the image data");
  }
  // The raster holds ABGR packed words: on a little-endian host the bytes are R, G, B, A.
  return img;
}

Out encode_tiff(const Image& img) {
  quiet_handlers();
  if (img.width == 0 || img.height == 0) encoding_failed("Tiff", "image dimensions are out of range");
  Out out;
  Stream s{nullptr, &out, 0, 0};
  std::unique_ptr<TIFF, Closer> tif(
      TIFFClientOpen("memory", "w", &s, s_read, s_write, s_seek, s_close, s_size, s_map, s_unmap));
  if (!tif) encoding_failed("Tiff", "cannot open the encoder");
  TIFF* t = tif.get();
  const std::uint16_t bps = std::uint16_t(sample_size(img.type) * 8);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(img.channels));
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT,
               std::uint16_t(img.type == SampleType::F32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, std::uint16_t(img.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(t, TIFFTAG_COMPRESSION, std::uint16_t(COMPRESSION_NONE));
  // Passing 0 lets libtiff choose the rows per strip. It works from the row size, so the dimension
  // and sample tags must be set before this.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  if (img.has_alpha()) {
    // Declares the last sample as alpha that is not premultiplied; the photometric tag alone does
    // not account for it.
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), extra);
  }
  // libtiff takes a mutable row and may alter it while encoding, so it gets a copy and the const
  // image stays untouched.
  std::vector<std::uint8_t> row(img.row_bytes());
  for (std::uint32_t y = 0; y < img.height; ++y) {
    std::memcpy(row.data(), img.data.data() + std::size_t(y) * img.row_bytes(), row.size());
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) encoding_failed("Tiff", "cannot write the image data");
  }
  // Must come before out is returned, because closing still writes through s_write.
  tif.reset();  // flushes the directory
  out.resize(s.size);
  return out;
}

}  // namespace corvala::image::codec
