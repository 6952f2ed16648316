/*
 * Copies prompt images into the store directory, keeps their rows in prompt_images and turns
 * stored files back into Base64 payloads. ImageBatch::store reads or fetches an image, fits it,
 * encodes it and registers its name before writing; the caller adds the row, reports the commit
 * with committed, and lets the batch die last, because its destructor ends the protection of the
 * names. On the way back, load_prompt_images selects the rows and encode_prompt_image decodes and
 * encodes each file. Two process-wide objects, each with its own mutex, are shared: the cache of
 * encoded files and the register of names in use.
 */
#include "image/store.h"

#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/base64.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/uuid.h"
#include "db/row.h"
#include "errors/error.h"
#include "image/clipboard.h"
#include "image/decode_budget.h"
#include "image/formats.h"
#include "image/resize.h"

namespace corvala {

namespace {

constexpr std::uint32_t kStoreSide = 1024;

[[noreturn]] void no_format(std::string_view file_name) {
  auto ext = file_extension(file_name);
  if (!ext) throw Error(ImageError::no_extension());
  throw Error(ImageError::unknown_extension(*ext));
}

// Only the name decides. A name without an extension and one with an unknown extension end in
// different errors, both thrown by no_format.
image::Format format_of(std::string_view file_name) {
  if (auto ext = file_extension(file_name)) {
    if (auto f = image::format_from_extension(*ext)) return *f;
  }
  no_format(file_name);
}

// Encoded Base64 of stored files (they never change), keyed by name and file identity.
class EncodedCache {
 public:
  // A least recently used cache. order_ runs from the most to the least recently used key, map_
  // holds the same keys, and used_ is the sum of the entry sizes; every change has to keep the
  // three in step under mu_.
  struct Value {
    std::string base64;
    std::string mime;
  };
  static EncodedCache& instance() {
    static EncodedCache cache;
    return cache;
  }
  std::optional<Value> get(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    // splice moves the node without invalidating iterators, so the one stored in the entry stays
    // valid.
    order_.splice(order_.begin(), order_, it->second.order);
    return it->second.value;
  }
  void put(const std::string& key, Value v) {
    const std::size_t size = v.base64.size() + v.mime.size() + key.size();
    // An entry above 24 MiB, a quarter of the budget, is not kept, so one large image cannot push
    // out nearly everything else.
    if (size > kBudget / 4) return;
    std::lock_guard lock(mu_);
    // Two threads can miss the same key and both encode the file; the second result is dropped,
    // otherwise its size would be counted twice.
    if (map_.count(key)) return;
    // Example: with 90 MiB used, a new entry of 10 MiB evicts from the back until at most 86 MiB
    // remain.
    while (used_ + size > kBudget && !order_.empty()) {
      auto it = map_.find(order_.back());
      // The size is read before the erase, which destroys the entry.
      used_ -= it->second.size;
      map_.erase(it);
      order_.pop_back();
    }
    order_.push_front(key);
    map_.emplace(key, Entry{std::move(v), size, order_.begin()});
    used_ += size;
  }

 private:
  static constexpr std::size_t kBudget = 96u << 20;
  struct Entry {
    Value value;
    std::size_t size;
    std::list<std::string>::iterator order;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Entry> map_;
  std::list<std::string> order_;
  std::size_t used_ = 0;
};

// `live` counts holders per name, since several batches can use the same stored file. `released`
// collects names let go while a clean-up runs and is emptied when none is left.
struct InFlight {
  std::mutex mu;
  std::unordered_map<std::string, int> live;
  std::unordered_set<std::string> released;
  int cleanups = 0;
  static InFlight& instance() {
    static InFlight r;
    return r;
  }
};

}  // namespace

namespace in_flight_images {
CleanupScope::CleanupScope() {
  auto& r = InFlight::instance();
  std::lock_guard lock(r.mu);
  ++r.cleanups;
}
CleanupScope::~CleanupScope() {
  auto& r = InFlight::instance();
  std::lock_guard lock(r.mu);
  // Clean-ups may overlap, so only the last one to end clears the names.
  if (--r.cleanups == 0) r.released.clear();
}
void add(const std::string& name) {
  auto& r = InFlight::instance();
  std::lock_guard lock(r.mu);
  ++r.live[name];
}
void release(const std::string& name) {
  auto& r = InFlight::instance();
  std::lock_guard lock(r.mu);
  auto it = r.live.find(name);
  if (it != r.live.end() && --it->second == 0) r.live.erase(it);
  // A clean-up that gathered the referenced names before a commit would not find the new name
  // there, and after the release it is no longer live either. Recording it under the same lock as
  // the decrement leaves no moment in which spared misses it.
  if (r.cleanups > 0) r.released.insert(name);
}
bool spared(const std::string& name) {
  auto& r = InFlight::instance();
  std::lock_guard lock(r.mu);
  return r.live.count(name) > 0 || r.released.count(name) > 0;
}
}  // namespace in_flight_images

OJson ChatImagePayload::to_json() const {
  OJson o = OJson::object();
  o["id"] = id;
  o["origin"] = opt_json(origin);
  o["base64"] = base64;
  o["mime"] = mime;
  return o;
}

// The result never contains "/" and is never "." or "..", so stored_image_path names an entry
// directly in the store directory. "a/b/./" gives "b", "../x" gives "x", and "a/.." gives nothing.
std::optional<std::string> reference_file_name(std::string_view reference) {
  std::string_view last;
  bool any = false;
  std::size_t i = 0;
  while (i <= reference.size()) {
    std::size_t j = reference.find('/', i);
    if (j == std::string_view::npos) j = reference.size();
    const std::string_view part = reference.substr(i, j - i);
    if (!part.empty() && part != ".") last = part, any = true;
    i = j + 1;
  }
  if (!any || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> file_extension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // ".." needs its own test because its last dot is at 1, not 0. "a.tar.gz" gives "gz", ".png"
  // gives nothing, and "photo." gives an empty extension, which is not the same as none.
  if (dot == std::string_view::npos || dot == 0 || file_name == "..") return std::nullopt;
  return std::string(file_name.substr(dot + 1));
}

std::optional<std::filesystem::path> stored_image_path(std::string_view reference) {
  auto name = reference_file_name(reference);
  if (!name) return std::nullopt;
  auto dir = paths::images_dir();
  if (!dir) return std::nullopt;
  return *dir / *name;
}

namespace {

// Io with the kind of a file failure.
[[noreturn]] void file_failed(const files::FileError& e) { throw Error::io(e.kind()); }

// The whole content of an open image source of at most image::kMaxImageFileBytes.
std::vector<std::uint8_t> read_image_file(files::ReadFile& file) {
  // Tested before the content is read, so an oversized file costs no memory.
  if (file.size() > image::kMaxImageFileBytes) throw Error(ImageError::file_too_large(image::kMaxImageFileBytes));
  try {
    return file.read_all();
  } catch (const files::FileError& e) {
    file_failed(e);
  }
}

}  // namespace

std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path) {
  try {
    files::ReadFile file(path);
    return read_image_file(file);
  } catch (const files::FileError& e) {
    file_failed(e);
  }
}

image::Image load_resized_image(const std::filesystem::path& path, std::uint32_t bw, std::uint32_t bh) {
  const image::DecodeScope scope;
  const auto bytes = read_whole_file(path);
  // Comes after the read, so a file that cannot be read reports Io even when its extension is
  // unknown too.
  const image::Format f = format_of(path.filename().native());
  return image::fit_into(image::decode(f, bytes), bw, bh);
}

ImageBatch::~ImageBatch() {
  // Runs after failures as well and undoes each add once. It deletes no files; those without a row
  // are left to the clean-up.
  for (const auto& n : names_) in_flight_images::release(n);
}

namespace {
// Steps shared by files and pasted images: the stored path, the directory, the file.
std::string write_stored(std::vector<std::string>& names, const std::string& name, image::Format f,
                         const image::Image& img) {
  auto path = stored_image_path(name);
  if (!path) throw Error(Error::Kind::NotExists);
  try {
    files::make_directories(path->parent_path());
  } catch (const files::FileError& e) {
    file_failed(e);
  }
  // Encoded before the name is registered, so a failure here leaves neither a name nor a file
  // behind.
  const auto bytes = image::encode(f, img);
  // Registered before the file exists, so a clean-up that lists it spares it.
  in_flight_images::add(name);
  // Noted before the write, so the destructor releases the name even when the write fails.
  names.push_back(name);
  try {
    files::write_file(*path, bytes);
  } catch (const files::FileError& e) {
    throw Error(ImageError::io_error(e.kind()));
  }
  return name;
}
}  // namespace

std::string ImageBatch::store(std::string_view reference) {
  if (auto key = clipboard_key(reference)) {
    image::Image img = image::fit_into(clipboard_pixels(reference), kStoreSide, kStoreSide);
    std::string name = write_stored(names_, new_uuid_v7() + ".png", image::Format::Png, img);
    // Noted only once the file is written; committed removes the clipboard entry later, so a
    // failed attempt can use it again.
    clipboard_keys_.emplace_back(*key);
    return name;
  }

  const auto file_name = reference_file_name(reference);
  if (file_name) {
    if (auto dir = paths::images_dir()) {
      std::error_code ec;
      // A reference to a file already in the store is reused as it is, without decoding or a
      // second copy.
      if (std::filesystem::exists(*dir / *file_name, ec) && !ec && is_valid_utf8(*file_name)) {
        // Already a stored file: named again by this batch, so the clean-up spares it too.
        in_flight_images::add(*file_name);
        names_.push_back(*file_name);
        return *file_name;
      }
    }
  }
  std::string name = new_uuid_v7();
  const auto ext = file_name ? file_extension(*file_name) : std::nullopt;
  // The new name keeps the source's extension, because format_of picks the format from it both for
  // this encoding and for every later read.
  if (ext) name += "." + *ext;
  image::Image img;
  image::Format f;
  {
    const image::DecodeScope scope;
    const auto bytes = read_whole_file(std::filesystem::path(std::string(reference)));
    f = format_of(name);
    // Small images are enlarged as well: 100 × 50 becomes 1024 × 512.
    img = image::fit_into(image::decode(f, bytes), kStoreSide, kStoreSide);
  }
  return write_stored(names_, name, f, img);
}

void ImageBatch::committed() {
  for (const auto& k : clipboard_keys_) remove_clipboard_image(k);
  // Makes a second call do nothing. names_ stays, so the files are spared until the batch is
  // destroyed.
  clipboard_keys_.clear();
}

ChatImagePayload encode_prompt_image(const PromptImageRow& row, std::optional<ImageBox> box) {
  auto path = stored_image_path(row.path);
  if (!path) throw Error(Error::Kind::NotExists);
  const std::string name = path->filename().native();
  ChatImagePayload out;
  out.id = row.id;
  out.origin = row.origin;
  // Only the encoding without a box is cached; a fitted one is made anew on each call.
  if (!box) {
    // Stored files never change: the encoding of one is kept, keyed by its identity.
    std::optional<files::ReadFile> file;
    try {
      file.emplace(*path);
    } catch (const files::FileError& e) {
      file_failed(e);
    }
    // The NUL cannot occur in a file name, so name and identity cannot run into each other. The
    // identity and the bytes read below come from the same open file, so the key matches the
    // content even if the path is replaced meanwhile.
    const std::string key = name + '\0' + file->identity();
    if (auto hit = EncodedCache::instance().get(key)) {
      out.base64 = std::move(hit->base64);
      out.mime = std::move(hit->mime);
      return out;
    }
    // Opened only after a cache miss, so a hit needs no decoding scope.
    const image::DecodeScope scope;
    const auto bytes = read_image_file(*file);
    const image::Format f = format_of(name);
    const auto encoded = image::encode(f, image::decode(f, bytes));
    out.base64 = base64_encode(encoded);
    out.mime = std::string(image::mime_type(f));
    EncodedCache::instance().put(key, {out.base64, out.mime});
    return out;
  }
  const image::DecodeScope scope;
  const auto bytes = read_whole_file(*path);
  const image::Format f = format_of(name);
  image::Image img = image::decode(f, bytes);
  if (box) img = image::fit_into(std::move(img), box->width, box->height);
  out.base64 = base64_encode(image::encode(f, img));
  out.mime = std::string(image::mime_type(f));
  return out;
}

namespace {
constexpr const char* kImagesOfChat = "SELECT id, chat_id, origin, path FROM prompt_images WHERE chat_id = ?1";

constexpr const char* kInsertImage = "INSERT INTO prompt_images (chat_id, origin, path) VALUES (?1, ?2, ?3)";

// IS also matches NULL, so an absent parent finds the root chats, where = would match nothing.
// Chats of the same date are ordered by id. Without such a chat the subquery is NULL and no row
// comes back.
constexpr const char* kNewestSiblingImages =
    "SELECT path FROM prompt_images WHERE chat_id = (SELECT id FROM chats WHERE session_id = ?1 AND "
    "parent_id IS ?2 ORDER BY date_created DESC, id DESC LIMIT 1) ORDER BY id";

constexpr const char* kReferencedFiles = "SELECT DISTINCT path FROM prompt_images";

std::vector<PromptImageRow> select_rows(db::Connection& conn, std::int64_t chat_id) {
  std::vector<PromptImageRow> rows;
  auto st = conn.prepare(kImagesOfChat);
  st.bind(1, chat_id);
  const RowReader row(st);
  while (st.step()) {
    PromptImageRow r;
    r.id = row.i64("id");
    r.chat_id = row.i64("chat_id");
    r.origin = row.opt_text("origin");
    r.path = row.text("path");
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<ChatImagePayload> encode_rows(const std::vector<PromptImageRow>& rows, std::optional<ImageBox> box) {
  std::vector<ChatImagePayload> out;
  out.reserve(rows.size());
  // One image after the other, so the decoded pixels of only one are held by this call at a time.
  for (const auto& r : rows) out.push_back(encode_prompt_image(r, box));
  return out;
}
}  // namespace

// `path` is the name that ImageBatch::store returned, and the batch has to outlive the transaction
// that holds this row.
void insert_prompt_image(db::Connection& tx, std::int64_t chat_id, const std::string& origin, const std::string& path) {
  tx.prepare(kInsertImage).bind(1, chat_id).bind(2, origin).bind(3, path).run();
}

std::vector<std::string> newest_sibling_image_files(db::Connection& conn, std::int64_t session_id,
                                                    std::optional<std::int64_t> parent) {
  auto st = conn.prepare(kNewestSiblingImages);
  st.bind(1, session_id).bind(2, parent);
  std::vector<std::string> out;
  const RowReader row(st);
  while (st.step()) out.push_back(row.text("path"));
  return out;
}

// Rows of a transaction still open on another connection do not show up here;
// in_flight_images::spared covers their files.
std::unordered_set<std::string> referenced_image_files(db::Connection& conn) {
  auto st = conn.prepare(kReferencedFiles);
  std::unordered_set<std::string> out;
  const RowReader row(st);
  while (st.step()) out.insert(row.text("path"));
  return out;
}

std::vector<ChatImagePayload> load_prompt_images(db::Connection& conn, std::int64_t chat_id,
                                                 std::optional<ImageBox> box) {
  return encode_rows(select_rows(conn, chat_id), box);
}

std::vector<ChatImagePayload> load_prompt_images(db::Pool& pool, std::int64_t chat_id, std::optional<ImageBox> box) {
  std::vector<PromptImageRow> rows;
  {
    auto conn = pool.acquire();
    // The rows are copied out so that the connection can go back at the end of this block.
    // Decoding may wait for memory, and holding a connection meanwhile would keep it from other
    // users of the pool.
    rows = select_rows(*conn, chat_id);
  }
  return encode_rows(rows, box);
}

}  // namespace corvala
