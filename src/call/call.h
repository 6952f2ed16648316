// What the shell hands the dispatcher for one call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvala {

// A per-call channel to the page; messages arrive in send order.
class Channel {
 public:
  virtual ~Channel() = default;
  // Delivers one JSON text. Throws Error(Shell) when it cannot be delivered.
  virtual void send(const std::string& json) = 0;
  // Delivers several, in order, in one hand-over where the channel can; throws as send.
  virtual void send_all(const std::vector<std::string>& jsons) {
    for (const auto& j : jsons) send(j);
  }
};

// One pending call of the page.
class Call {
 public:
  virtual ~Call() = default;
  // Resolves with a JSON text.
  virtual void resolve(std::string json) = 0;
  // Rejects with a JSON text (a JSON string for every rejection the back end makes).
  virtual void reject(std::string json) = 0;
  // The channel that the page created under this id; null when there is none.
  virtual std::shared_ptr<Channel> channel(std::uint64_t id) = 0;
};

// Text of a channel reference, as the page passes it: "__CHANNEL__:<id>".
inline constexpr const char* kChannelPrefix = "__CHANNEL__:";

}  // namespace corvala
