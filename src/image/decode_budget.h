// Memory for decoding images is shared out from one budget, so the decodes running at once stay
// under a fixed ceiling however many commands ask for images at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvala::image {

// Decodes that may run at once (each holds its source file's bytes while it runs).
inline constexpr std::size_t kDecodeSlots = 4;
// Largest source file that is read; every slot holds at most this much of file bytes.
inline constexpr std::uint64_t kMaxImageFileBytes = 64ull << 20;
// Pixel memory reserved by all running decodes together. A decode reserves twice the size of
// the image its header declares (the decoder's own buffer or the resampling beside the image)
// before it allocates, and waits while the others hold the budget; one that needs more than
// the whole budget runs alone.
inline constexpr std::uint64_t kDecodePixelBudget = 1ull << 30;

// One decode on this thread: takes a slot (waiting for one) and holds the pixel memory reserved
// inside it until it ends. A scope opened inside another one on the same thread joins it.
class DecodeScope {
 public:
  DecodeScope();
  ~DecodeScope();
  DecodeScope(const DecodeScope&) = delete;
  DecodeScope& operator=(const DecodeScope&) = delete;

 private:
  bool outer_;
};

// Reserves the memory of a decoded image of `bytes` for the current scope (opening none holds
// nothing). The first reservation of a scope waits for room; later ones never wait, so a decode
// never waits while it holds memory.
void reserve_decoded(std::uint64_t bytes);

// Pixel memory reserved right now, for tests and benchmarks.
std::uint64_t reserved_decode_bytes();

}  // namespace corvala::image
