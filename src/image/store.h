// The prompt-image store: the program's own copies of prompt images, fitted into 1024×1024.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/connection.h"
#include "db/pool.h"
#include "image/pixels.h"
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

// The last component of a path text (a trailing "/" and "." components ignored); nothing for
// "", "/" or a path ending in "..".
std::optional<std::string> reference_file_name(std::string_view reference);
// The text after the last "." of a file name (a leading dot starts no extension).
std::optional<std::string> file_extension(std::string_view file_name);

// Reads a whole image source: a regular file only, opened without blocking, of at most
// image::kMaxImageFileBytes. Throws Error (Io with the kind, InvalidInput for what is no regular
// file; Image when the file is larger).
std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path);

// Opens the file, decodes it by its extension and fits it into bw × bh. Throws Error (Io when
// the file cannot be read, Image when the extension names no format or decoding fails).
image::Image load_resized_image(const std::filesystem::path& path, std::uint32_t bw, std::uint32_t bh);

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
// The same on the pool: the connection is given back before the images are encoded.
std::vector<ChatImagePayload> load_prompt_images(db::Pool& pool, std::int64_t chat_id, std::optional<ImageBox> box);

// The rows of prompt_images. Throw DbQuery.

// Adds an image row to a chat, on the caller's open transaction.
void insert_prompt_image(db::Connection& tx, std::int64_t chat_id, const std::string& origin, const std::string& path);
// The stored file names of the images of the newest chat below `parent` (the roots when absent).
std::vector<std::string> newest_sibling_image_files(db::Connection& conn, std::int64_t session_id,
                                                    std::optional<std::int64_t> parent);
// Every stored file name some row refers to.
std::unordered_set<std::string> referenced_image_files(db::Connection& conn);

// Names of store files that a batch still alive has written or reused; the clean-up spares them.
namespace in_flight_images {
// While a clean-up runs, names released meanwhile stay spared until it ends.
class CleanupScope {
 public:
  CleanupScope();
  ~CleanupScope();
  CleanupScope(const CleanupScope&) = delete;
  CleanupScope& operator=(const CleanupScope&) = delete;
};
void add(const std::string& name);
void release(const std::string& name);
bool spared(const std::string& name);
}  // namespace in_flight_images

}  // namespace corvala
