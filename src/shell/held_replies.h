// Large replies held for the page as sealed in-memory files until the page extension fetches
// them. Each is named by an unguessable id and handed over once.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace corvala::shell {

class HeldReplies {
 public:
  HeldReplies() = default;
  HeldReplies(const HeldReplies&) = delete;
  HeldReplies& operator=(const HeldReplies&) = delete;
  ~HeldReplies() { clear(); }

  // Takes ownership of `fd`; the id is 128 random bits as 32 lowercase hex digits.
  std::string hold(int fd);
  // The file held under `id`, now the caller's to close; -1 when nothing is held under it.
  int take(std::string_view id);
  // Closes every held file (a new document: nothing of the old page's is fetched).
  void clear();
  std::size_t size() const { return held_.size(); }

 private:
  std::map<std::string, int, std::less<>> held_;
};

// The script-message reply that names a held reply: {"held":"<id>"}.
std::string held_reply(std::string_view id);

}  // namespace corvala::shell
