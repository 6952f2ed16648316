// The page side of every call, without the window: the checks and decoding of a page message,
// where a call goes, the texts of the refusals, and the replies the page is owed. The window
// code (shell/gui/shell) only moves the texts between WebKit and these.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "call/call.h"
#include "json/json.h"

namespace corvala::shell {

// Why a page message or a call is refused before any command runs.
class BridgeRefusal : public std::exception {
 public:
  enum class Kind {
    NotAppPage,      // not from the app's own page (origin, or no token or a wrong one)
    NotText,         // the message is no string
    Unreadable,      // the message is no JSON text the bridge can read
    NoCommand,       // no command name
    UnknownCommand,  // no command or plug-in by that name
    NotAllowed,      // a plug-in command the page is not granted
  };
  BridgeRefusal(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind() const { return kind_; }
  // The text the call is rejected with.
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Kind kind_;
  std::string text_;
};

// A page message that may become a call.
struct PageMessage {
  std::string cmd;
  Json args;              // an object when the page sent none or null
  bool can_take = false;  // the page can fetch a held reply (its extension is loaded)
};

// Decodes the message `text` (null when the page posted no string) that the page at `page_uri`
// (null when the view has none) posted, checking the origin and the bridge's `token`. Throws
// BridgeRefusal.
PageMessage decode_message(const char* page_uri, const char* text, std::string_view token);

// Where calls go.
class Router {
 public:
  virtual ~Router() = default;
  // The program's own commands; false when there is none by that name.
  virtual bool command(std::string_view cmd, const Json& args, const std::shared_ptr<Call>& call) = 0;
  // A plug-in's command ("plugin:<plugin>|<name>"); false when there is no such plug-in or
  // command. May throw: an Error rejects with its display text, another exception with its
  // message.
  virtual bool plugin(std::string_view plugin, std::string_view name, const Json& args,
                      const std::shared_ptr<Call>& call) = 0;
};

// Sends one call where it goes; rejects it with the refusal's text when nothing takes it.
void route_call(Router& router, const std::string& cmd, const Json& args, const std::shared_ptr<Call>& call);

// The replies the page is owed, one per call: what the window needs to answer each, by call id.
template <class Reply>
class PendingReplies {
 public:
  std::uint64_t open(Reply r) {
    const std::uint64_t id = next_++;
    open_.emplace(id, std::move(r));
    return id;
  }
  // The call's reply, once; nothing for an id that is not open.
  std::optional<Reply> close(std::uint64_t id) {
    auto it = open_.find(id);
    if (it == open_.end()) return std::nullopt;
    Reply r = std::move(it->second);
    open_.erase(it);
    return r;
  }
  template <class F>
  void for_each(F&& f) {
    for (auto& [id, r] : open_) f(r);
  }
  std::size_t size() const { return open_.size(); }

 private:
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Reply> open_;
};

}  // namespace corvala::shell
