/*
 * Builds version 7 UUID texts from a millisecond time and the kernel's random bytes. The time
 * fills the first six bytes, highest first, so texts from different milliseconds sort by time;
 * within one millisecond the order is random.
 */
#include "base/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace corvala {

namespace {
// getrandom may deliver fewer bytes than asked or be interrupted, so the loop runs until the
// buffer is full.
void fill_random(std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::getrandom(out + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(got);
  }
}
}  // namespace

std::string uuid_v7_at(std::uint64_t unix_ms) {
  std::uint8_t b[16];
  fill_random(b + 6, 10);
  // Only the low 48 bits of the time are stored: shifts of 40 down to 0, each cut to a byte.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(unix_ms >> (40 - 8 * i));
  // The two fixed fields overwrite 6 of the 80 random bits: a random AB here becomes 7B, and FF in
  // byte 8 becomes BF.
  b[6] = static_cast<std::uint8_t>(0x70 | (b[6] & 0x0F));  // version 7
  b[8] = static_cast<std::uint8_t>(0x80 | (b[8] & 0x3F));  // variant 10
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[b[i] >> 4]);
    s.push_back(kHex[b[i] & 15]);
  }
  return s;
}

std::string new_uuid_v7() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // A clock set before 1970 counts as 0 instead of wrapping to a huge number.
  return uuid_v7_at(static_cast<std::uint64_t>(ms < 0 ? 0 : ms) & 0xFFFFFFFFFFFFull);
}

}  // namespace corvala
