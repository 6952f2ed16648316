/*
 * Reads pasted images from JSON, keeps them in a bounded in-memory cache and hands them back as
 * pixels. Caching checks the payload, stores it under a fresh key and returns a prefixed
 * reference; lookups strip that prefix and copy the payload out. The cache pairs a hash map with a
 * recency list, both guarded by one mutex, and each map entry holds the list position of its own
 * key, so the two must change together.
 */
#include "image/clipboard.h"

#include "base/uuid.h"
#include "errors/error.h"

namespace corvala {

namespace {

std::uint32_t read_u32(const Json& v) {
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u > 0xFFFFFFFFull) throw JsonError::invalid_integer(u, "u32");
    return static_cast<std::uint32_t>(u);
  }
  // Only negative integers get here, so the message can quote the value; fractions and other types
  // fall through to the type error.
  if (v.is_number_integer()) throw JsonError::invalid_integer(v.get<std::int64_t>(), "u32");
  throw JsonError::invalid_type(v, "u32");
}

std::vector<std::uint8_t> read_bytes(const Json& v) {
  if (!v.is_array()) throw JsonError::invalid_type(v, "a sequence");
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    if (e.is_number_unsigned() || (e.is_number_integer() && e.get<std::int64_t>() >= 0)) {
      const std::uint64_t u = e.get<std::uint64_t>();
      if (u > 255) throw JsonError::invalid_integer(u, "u8");
      out.push_back(static_cast<std::uint8_t>(u));
    } else if (e.is_number_integer()) {
      throw JsonError::invalid_integer(e.get<std::int64_t>(), "u8");
    } else {
      throw JsonError::invalid_type(e, "u8");
    }
  }
  return out;
}

}  // namespace

ClipboardImagePayload read_clipboard_payload(const Json& v) {
  ClipboardImagePayload p;
  if (v.is_object()) {
    // All three fields are looked up before any is converted.
    const Json& rgba = require_field(v, "rgba");
    const Json& width = require_field(v, "width");
    const Json& height = require_field(v, "height");
    p.rgba = read_bytes(rgba);
    p.width = read_u32(width);
    p.height = read_u32(height);
    return p;
  }
  if (v.is_array()) {
    if (v.size() < 3) throw JsonError::invalid_length(v.size(), "struct ClipboardImagePayload with 3 elements");
    p.rgba = read_bytes(v[0]);
    p.width = read_u32(v[1]);
    p.height = read_u32(v[2]);
    // Checked last, so a bad value among the first three is reported ahead of the excess length.
    if (v.size() > 3) throw JsonError::too_many_elements(v.size());
    return p;
  }
  throw JsonError::invalid_type(v, "struct ClipboardImagePayload");
}

// "clipboard:abc" gives "abc", and the bare prefix gives an empty key. The result views the
// caller's characters and must not outlive them.
std::optional<std::string_view> clipboard_key(std::string_view reference) {
  if (reference.size() < kClipboardPrefix.size() || reference.substr(0, kClipboardPrefix.size()) != kClipboardPrefix) {
    return std::nullopt;
  }
  return reference.substr(kClipboardPrefix.size());
}

image::Image clipboard_pixels(std::string_view reference) {
  auto payload = get_clipboard_image(reference);
  if (!payload) throw Error(Error::Kind::NotExists);
  // Needed because insert() stores payloads unchecked, unlike cache().
  if (!clipboard_pixels_complete(*payload)) throw Error::message("Invalid clipboard image data");
  image::Image img;
  img.width = payload->width;
  img.height = payload->height;
  img.channels = 4;
  img.type = image::SampleType::U8;
  // Drops surplus bytes, so the data is exactly width × height × 4 long.
  payload->rgba.resize(std::size_t(payload->width) * payload->height * 4);
  img.data = std::move(payload->rgba);
  return img;
}

bool clipboard_pixels_complete(const ClipboardImagePayload& p) {
  std::uint64_t need = 0;
  // Two 32-bit sizes always fit in 64 bits when multiplied, but the factor 4 may not: 2^31 × 2^31
  // is 2^62, and four times that overflows.
  if (__builtin_mul_overflow(std::uint64_t(p.width), std::uint64_t(p.height), &need) ||
      __builtin_mul_overflow(need, std::uint64_t(4), &need)) {
    return false;
  }
  return p.rgba.size() >= need;
}

ClipboardImageCache::ClipboardImageCache(Clock clock, std::size_t capacity, std::chrono::seconds idle)
    : clock_(std::move(clock)), capacity_(capacity), idle_(idle) {}

// The caller must hold mu_. The back of order_ is the entry untouched for longest, so the loop can
// stop at the first one still fresh. With an idle time of 600 seconds, an entry aged 599 stays and
// one aged 600 goes.
void ClipboardImageCache::expire(std::chrono::steady_clock::time_point now) {
  while (!order_.empty()) {
    auto it = entries_.find(order_.back());
    if (now - it->second.touched < idle_) break;
    entries_.erase(it);
    order_.pop_back();
  }
}

std::string ClipboardImageCache::cache(ClipboardImagePayload payload) {
  std::uint32_t pixels = 0;
  // The limit keeps the byte count within 32 bits: 1,073,741,823 × 4 is 4,294,967,292. The size
  // must then match exactly, so a 2 × 3 image needs 24 bytes.
  if (__builtin_mul_overflow(payload.width, payload.height, &pixels) || pixels > 1'073'741'823u) {
    throw Error::message("Clipboard image is too large");
  }
  if (payload.rgba.size() != std::uint64_t(pixels) * 4) throw Error::message("Clipboard image data is invalid");
  std::string key = new_uuid_v7();
  std::string reference = std::string(kClipboardPrefix) + key;
  insert(std::move(key), std::move(payload));
  return reference;
}

void ClipboardImageCache::insert(std::string key, ClipboardImagePayload payload) {
  auto shared = std::make_shared<const ClipboardImagePayload>(std::move(payload));
  std::lock_guard lock(mu_);
  const auto now = clock_();
  expire(now);
  // An old entry under the same key leaves first, so replacing it in a full cache does not evict
  // another.
  if (auto it = entries_.find(key); it != entries_.end()) {
    order_.erase(it->second.order);
    entries_.erase(it);
  }
  while (entries_.size() >= capacity_ && !order_.empty()) {
    entries_.erase(order_.back());
    order_.pop_back();
  }
  // The key is copied into the list before it is moved into the map, and begin() then points at
  // that copy.
  order_.push_front(key);
  entries_.emplace(std::move(key), Entry{std::move(shared), now, order_.begin()});
}

std::optional<ClipboardImagePayload> ClipboardImageCache::get(std::string_view key) {
  std::shared_ptr<const ClipboardImagePayload> found;
  {
    std::lock_guard lock(mu_);
    const auto now = clock_();
    expire(now);
    auto it = entries_.find(std::string(key));
    if (it == entries_.end()) return std::nullopt;
    it->second.touched = now;
    // Splicing relinks the node without invalidating the stored iterator. The shared pointer taken
    // next keeps the pixels alive if the entry is evicted after the lock is released.
    order_.splice(order_.begin(), order_, it->second.order);
    found = it->second.payload;
  }
  return *found;  // the copy is made outside the lock
}

void ClipboardImageCache::remove(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return;
  order_.erase(it->second.order);
  entries_.erase(it);
}

// Expires idle entries first, so the count covers live ones only.
std::size_t ClipboardImageCache::size() {
  std::lock_guard lock(mu_);
  expire(clock_());
  return entries_.size();
}

ClipboardImageCache& clipboard_cache() {
  static ClipboardImageCache cache;
  return cache;
}

std::string cache_clipboard_image(ClipboardImagePayload payload) { return clipboard_cache().cache(std::move(payload)); }

std::optional<ClipboardImagePayload> get_clipboard_image(std::string_view reference) {
  auto key = clipboard_key(reference);
  if (!key) return std::nullopt;
  return clipboard_cache().get(*key);
}

void remove_clipboard_image(std::string_view key) { clipboard_cache().remove(key); }

}  // namespace corvala
