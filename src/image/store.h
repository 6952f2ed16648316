// The prompt-image store: the program's own copies of prompt images, fitted into 1024×1024.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "json/json.h"

namespace corvala {

struct ImageBox {
  std::uint32_t width;
  std::uint32_t height;
};

struct PromptImageRow {
  std::int64_t id = 0;
  std::int64_t chat_id = 0;
  std::optional<std::string> origin;
  std::string path;  // a file name in the store
};

// One image of a chat as the interface and the Ollama server get it.
struct ChatImagePayload {
  std::int64_t id = 0;
  std::optional<std::string> origin;
  std::string base64;
  std::string mime;
  OJson to_json() const;  // {id, origin, base64, mime}
};

// The store directory joined with the reference's last component; nothing when the reference
// has no file name or there is no user data directory.
std::optional<std::filesystem::path> stored_image_path(std::string_view reference);

// Images a transaction has written to the store (and clipboard entries it used). Until the
// batch is released the clean-up spares its files; clipboard entries are dropped only once the
// owner reports the commit, so a failed send can be retried.
class ImageBatch {
 public:
  ImageBatch() = default;
  ImageBatch(const ImageBatch&) = delete;
  ImageBatch& operator=(const ImageBatch&) = delete;
  ~ImageBatch();

  // Copies one image (a clipboard reference or a file path) into the store; gives the stored
  // file name. Throws Error.
  std::string store(std::string_view reference);
  // The transaction committed: forget the pasted images it consumed.
  void committed();

 private:
  std::vector<std::string> names_;
  std::vector<std::string> clipboard_keys_;
};

// The ChatImagePayload of one stored image, fitted into `box` when given. Throws Error.
ChatImagePayload encode_prompt_image(const PromptImageRow& row, std::optional<ImageBox> box);

// Every image of one chat, in row order. Throws Error (the first failure fails the whole call).
std::vector<ChatImagePayload> load_prompt_images(db::Connection& conn, std::int64_t chat_id,
                                                 std::optional<ImageBox> box);

}  // namespace corvala
