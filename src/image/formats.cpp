/*
 * Ties image formats to their extensions, MIME types, display names and codecs. A caller can turn
 * an extension into a Format and pass it to decode or encode, which switch to the matching codec
 * function. Formats without a codec in that direction end in an ImageError. The codecs report
 * their own failures through the two throwing helpers at the end.
 */
#include "image/formats.h"

#include <string>

#include "errors/error.h"
#include "image/codecs/codecs.h"
#include "image/decode_budget.h"

namespace corvala::image {

namespace {
// Folds only ASCII A to Z, so the result does not depend on the locale; other bytes must match
// exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // 'P' is 80, so 80 - 65 + 97 gives 112, which is 'p'.
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct Entry {
  std::string_view ext;
  Format format;
};
// Extensions are written without a dot. Several may share a format, so the mapping cannot be
// reversed to a single extension.
constexpr Entry kExtensions[] = {
    {"png", Format::Png},     {"apng", Format::Png},  {"jpg", Format::Jpeg},  {"jpeg", Format::Jpeg},
    {"jfif", Format::Jpeg},   {"gif", Format::Gif},   {"webp", Format::WebP}, {"pbm", Format::Pnm},
    {"pgm", Format::Pnm},     {"ppm", Format::Pnm},   {"pam", Format::Pnm},   {"pnm", Format::Pnm},
    {"tif", Format::Tiff},    {"tiff", Format::Tiff}, {"tga", Format::Tga},   {"dds", Format::Dds},
    {"bmp", Format::Bmp},     {"ico", Format::Ico},   {"hdr", Format::Hdr},   {"exr", Format::OpenExr},
    {"ff", Format::Farbfeld}, {"avif", Format::Avif}, {"qoi", Format::Qoi},
};
}  // namespace

// Takes the extension without its dot: "PNG" matches, ".png" does not. Unknown or empty text gives
// nullopt.
std::optional<Format> format_from_extension(std::string_view ext) {
  for (const auto& e : kExtensions) {
    if (iequals(e.ext, ext)) return e.format;
  }
  return std::nullopt;
}

std::string_view mime_type(Format f) {
  switch (f) {
    case Format::Png: return "image/png";
    case Format::Jpeg: return "image/jpeg";
    case Format::Gif: return "image/gif";
    case Format::WebP: return "image/webp";
    case Format::Pnm: return "image/x-portable-anymap";
    case Format::Tiff: return "image/tiff";
    case Format::Tga: return "image/x-targa";
    case Format::Dds: return "image/vnd-ms.dds";
    case Format::Bmp: return "image/bmp";
    case Format::Ico: return "image/x-icon";
    case Format::Hdr: return "image/vnd.radiance";
    case Format::OpenExr: return "image/x-exr";
    // Farbfeld gets the generic binary type, the same as the fallback below.
    case Format::Farbfeld: return "application/octet-stream";
    case Format::Avif: return "image/avif";
    case Format::Qoi: return "image/x-qoi";
  }
  return "application/octet-stream";
}

// These names appear in the errors thrown by decode and encode. They match the names that codecs
// such as Tga and Hdr pass to the failure helpers, so keep the spelling in step.
std::string_view format_name(Format f) {
  switch (f) {
    case Format::Png: return "Png";
    case Format::Jpeg: return "Jpeg";
    case Format::Gif: return "Gif";
    case Format::WebP: return "WebP";
    case Format::Pnm: return "Pnm";
    case Format::Tiff: return "Tiff";
    case Format::Tga: return "Tga";
    case Format::Dds: return "Dds";
    case Format::Bmp: return "Bmp";
    case Format::Ico: return "Ico";
    case Format::Hdr: return "Hdr";
    case Format::OpenExr: return "OpenExr";
    case Format::Farbfeld: return "Farbfeld";
    case Format::Avif: return "Avif";
    case Format::Qoi: return "Qoi";
  }
  return "?";
}

Image decode(Format f, std::span<const std::uint8_t> in) {
  using namespace codec;
  // Waits for a decode slot and holds it until the codec returns or throws; pixel memory reserved
  // meanwhile is given back at the same moment. It must be opened before the codec runs, because
  // reserve_decoded does nothing without an open scope.
  const DecodeScope scope;
  switch (f) {
    case Format::Png: return decode_png(in);
    case Format::Jpeg: return decode_jpeg(in);
    case Format::Gif: return decode_gif(in);
    case Format::WebP: return decode_webp(in);
    case Format::Pnm: return decode_pnm(in);
    case Format::Tiff: return decode_tiff(in);
    case Format::Tga: return decode_tga(in);
    case Format::Dds: return decode_dds(in);
    case Format::Bmp: return decode_bmp(in);
    case Format::Ico: return decode_ico(in);
    case Format::Hdr: return decode_hdr(in);
    case Format::OpenExr: return decode_exr(in);
    case Format::Farbfeld: return decode_farbfeld(in);
    case Format::Qoi: return decode_qoi(in);
    // Avif is recognised by extension and MIME type but has no decoder here, so it leaves the
    // switch and throws.
    case Format::Avif: break;
  }
  throw Error(ImageError::cannot_decode(std::string(format_name(f))));
}

// Opens no DecodeScope, so encoding neither takes a slot nor waits for one.
std::vector<std::uint8_t> encode(Format f, const Image& img) {
  using namespace codec;
  switch (f) {
    case Format::Png: return encode_png(img);
    case Format::Jpeg: return encode_jpeg(img, 75);
    case Format::Gif: return encode_gif(img);
    case Format::WebP: return encode_webp(img);
    case Format::Pnm: return encode_pnm(img);
    case Format::Tiff: return encode_tiff(img);
    case Format::Tga: return encode_tga(img);
    case Format::Bmp: return encode_bmp(img);
    case Format::Ico: return encode_ico(img);
    case Format::Hdr: return encode_hdr(img);
    case Format::OpenExr: return encode_exr(img);
    case Format::Farbfeld: return encode_farbfeld(img);
    case Format::Qoi: return encode_qoi(img);
    // Dds can be decoded but not encoded; Avif can be neither.
    case Format::Dds:
    case Format::Avif: break;
  }
  throw Error(ImageError::cannot_encode(std::string(format_name(f))));
}

namespace codec {
// Does not return. Codecs rely on this: they use a pointer or size right after the check that
// calls it, with no return of their own.
void decoding_failed(std::string_view format, std::string_view why) {
  throw Error(ImageError::decoding(std::string(format), std::string(why)));
}
// Throws like decoding_failed, but with the encoding error, and callers depend on it in the same
// way.
void encoding_failed(std::string_view format, std::string_view why) {
  throw Error(ImageError::encoding(std::string(format), std::string(why)));
}
}  // namespace codec

}  // namespace corvala::image
