/*
 * Maps random ids to open file descriptors: hold registers one, take hands it back and forgets the
 * id, and clear closes what was never taken.
 */
#include "shell/held_replies.h"

#include <unistd.h>

#include <random>

namespace corvala::shell {

std::string HeldReplies::hold(int fd) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;  // the kernel's generator
  std::string id;
  do {
    id.clear();
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t word = random();
      for (int shift = 28; shift >= 0; shift -= 4) id += kHex[(word >> shift) & 15];
    }
  } while (held_.count(id));
  held_.emplace(id, fd);
  return id;
}

int HeldReplies::take(std::string_view id) {
  const auto it = held_.find(id);
  if (it == held_.end()) return -1;
  const int fd = it->second;
  // Forgetting the entry before returning keeps clear, and so the destructor, from closing a
  // descriptor the caller now owns.
  held_.erase(it);
  return fd;
}

void HeldReplies::clear() {
  for (const auto& [id, fd] : held_) close(fd);
  held_.clear();
}

std::string held_reply(std::string_view id) { return "{\"held\":\"" + std::string(id) + "\"}"; }

}  // namespace corvala::shell
