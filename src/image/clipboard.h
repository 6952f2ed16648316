// The process-wide cache of pasted images, named by "clipboard:" references.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "image/pixels.h"
#include "json/json.h"

namespace corvala {

struct ClipboardImagePayload {
  std::vector<std::uint8_t> rgba;  // 4 bytes per pixel, rows top to bottom, no padding
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Reads the JSON form: an object {rgba, width, height} or an array of the three. Throws
// JsonError with the reader's text.
ClipboardImagePayload read_clipboard_payload(const Json& v);

inline constexpr std::string_view kClipboardPrefix = "clipboard:";
// The key of a clipboard reference (the text after "clipboard:"); nothing for other texts.
std::optional<std::string_view> clipboard_key(std::string_view reference);

// At most `capacity` entries (the least recently used gives way); an entry not read or written
// for `idle` is dropped. Safe for concurrent use.
class ClipboardImageCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

  explicit ClipboardImageCache(Clock clock = steady_now, std::size_t capacity = 128,
                               std::chrono::seconds idle = std::chrono::seconds(600));

  // Validates the payload and caches it under a new UUIDv7 key; gives the reference. Throws
  // Error (Message) "Clipboard image is too large" / "Clipboard image data is invalid".
  std::string cache(ClipboardImagePayload payload);
  void insert(std::string key, ClipboardImagePayload payload);
  // A copy of the cached payload; the read restarts the entry's idle time.
  std::optional<ClipboardImagePayload> get(std::string_view key);
  void remove(std::string_view key);
  std::size_t size();

 private:
  struct Entry {
    std::shared_ptr<const ClipboardImagePayload> payload;
    std::chrono::steady_clock::time_point touched;
    std::list<std::string>::iterator order;
  };
  void expire(std::chrono::steady_clock::time_point now);

  std::mutex mu_;
  Clock clock_;
  std::size_t capacity_;
  std::chrono::seconds idle_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> order_;  // front: most recently touched
};

// The one cache of the process, created on first use.
ClipboardImageCache& clipboard_cache();

// On the process's cache: cache a payload (gives the reference), read by any reference (nothing
// when it is no clipboard reference or not cached), remove by key.
std::string cache_clipboard_image(ClipboardImagePayload payload);
std::optional<ClipboardImagePayload> get_clipboard_image(std::string_view reference);
void remove_clipboard_image(std::string_view key);

// True when `rgba` holds at least width × height × 4 bytes (an overflow counts as too few).
bool clipboard_pixels_complete(const ClipboardImagePayload& p);

// The cached pasted image of a clipboard reference as 8-bit RGBA. Throws NotExists when it is not
// cached, Message "Invalid clipboard image data" when its pixels fall short.
image::Image clipboard_pixels(std::string_view reference);

}  // namespace corvala
