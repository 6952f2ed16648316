#include "image/store.h"

#include "errors/error.h"

namespace corvala {

// Placeholders until the image store lands.
OJson ChatImagePayload::to_json() const {
  OJson o = OJson::object();
  o["id"] = id;
  o["origin"] = opt_json(origin);
  o["base64"] = base64;
  o["mime"] = mime;
  return o;
}
std::optional<std::filesystem::path> stored_image_path(std::string_view) { return std::nullopt; }
ImageBatch::~ImageBatch() = default;
std::string ImageBatch::store(std::string_view) { throw Error(Error::Kind::NotExists); }
void ImageBatch::committed() {}
ChatImagePayload encode_prompt_image(const PromptImageRow&, std::optional<ImageBox>) {
  throw Error(Error::Kind::NotExists);
}
std::vector<ChatImagePayload> load_prompt_images(db::Connection&, std::int64_t, std::optional<ImageBox>) {
  return {};
}

}  // namespace corvala
