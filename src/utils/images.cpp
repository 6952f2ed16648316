/*
 * Builds Base64 payloads for the interface: each image is fitted into a square, encoded again and
 * returned under the path or reference it was asked for. Previews are PNG whatever the source,
 * while the compressed form keeps the format named by the extension.
 */
#include "utils/images.h"

#include "base/base64.h"
#include "errors/error.h"
#include "image/clipboard.h"
#include "image/formats.h"
#include "image/resize.h"
#include "image/store.h"

namespace corvala {

namespace {
constexpr std::uint32_t kThumbSide = 200;
constexpr std::uint32_t kCompressedSide = 1024;
}  // namespace

OJson Base64ImagePayload::to_json() const {
  OJson o = OJson::object();
  o["path"] = path;
  o["mime"] = opt_json(mime);
  o["base64"] = base64;
  return o;
}

Base64ImagePayload clipboard_thumbnail(std::string_view reference) {
  image::Image img = image::fit_into(clipboard_pixels(reference), kThumbSide, kThumbSide);
  return {std::string(reference), "image/png", base64_encode(image::encode(image::Format::Png, img))};
}

Base64ImagePayload thumbnail_base64(const std::string& path) {
  if (clipboard_key(path)) return clipboard_thumbnail(path);
  const image::Image img = load_resized_image(path, kThumbSide, kThumbSide);
  return {path, "image/png", base64_encode(image::encode(image::Format::Png, img))};
}

Base64ImagePayload compressed_image_base64(const std::string& path) {
  // Stays empty when the path yields no file name, no extension or an unknown one; the single
  // check below covers all three.
  std::optional<image::Format> format;
  if (auto name = reference_file_name(path)) {
    if (auto ext = file_extension(*name)) format = image::format_from_extension(*ext);
  }
  if (!format) return {path, std::nullopt, ""};
  const image::Image img = load_resized_image(path, kCompressedSide, kCompressedSide);
  // The type and the encoder come from the same format, so the label matches the bytes.
  return {path, std::string(image::mime_type(*format)), base64_encode(image::encode(*format, img))};
}

}  // namespace corvala
