/*
 * Gives a command typed access to its JSON arguments, the application state and the page's
 * channels. Getters look a key up through required() or optional() and then convert the value.
 * Problems with an argument are reported as an ArgError that names the key and the command.
 */
#include "call/invocation.h"

#include <charconv>

#include "app_state/app.h"
#include "app_state/app_state.h"

namespace corvala {

Invocation::Invocation(App& app, std::string_view command, const Json& args, std::shared_ptr<Call> call)
    : app_(app), command_(command), args_(args), call_(std::move(call)) {}

AppState& Invocation::state() {
  // Fetched on first use and then kept, so later calls on this invocation get the same state;
  // commands that never ask do not need one.
  if (!state_) state_ = app_.state();
  if (!state_) {
    throw ArgError("state not managed for field `state` on command `" + command_ +
                   "`. You must call `.manage()` before using this command");
  }
  return *state_;
}

// Returns the error instead of throwing it, so that the throw stands at the place of the failure.
ArgError Invocation::invalid(const char* key, std::string_view reason) const {
  return ArgError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason));
}

// A key that is present with a null value is returned like any other, unlike in optional().
// Arguments that are no object count as lacking every key.
const Json& Invocation::required(const char* key) const {
  if (args_.is_object()) {
    if (auto it = args_.find(key); it != args_.end()) return *it;
  }
  throw invalid(key, "command " + command_ + " missing required key " + key);
}

// An absent key and an explicit null look the same to the caller: both give a null pointer.
const Json* Invocation::optional(const char* key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::int64_t Invocation::integer(const char* key) const {
  return record(key, [](const Json& v) { return read_i64(v); });
}

std::uint64_t Invocation::unsigned_integer(const char* key) const {
  return record(key, [](const Json& v) { return read_u64(v); });
}

std::optional<std::int64_t> Invocation::opt_integer(const char* key) const {
  const Json* v = optional(key);
  if (!v) return std::nullopt;
  try {
    return read_i64(*v);
  } catch (const JsonError& e) {
    throw invalid(key, e.what());
  }
}

std::string Invocation::text(const char* key) const {
  return record(key, [](const Json& v) { return read_string(v); });
}

std::optional<std::string> Invocation::opt_text(const char* key) const {
  const Json* v = optional(key);
  if (!v) return std::nullopt;
  try {
    return read_string(*v);
  } catch (const JsonError& e) {
    throw invalid(key, e.what());
  }
}

bool Invocation::boolean(const char* key) const {
  return record(key, [](const Json& v) { return read_bool(v); });
}

std::shared_ptr<Channel> Invocation::channel(const char* key) const {
  const Json& v = required(key);
  const std::string_view prefix(kChannelPrefix);
  // Built up front because the three format checks below all report this same text.
  const std::string expected = "invalid type: " + describe_value(v) +
                               ", expected a string in the format \"__CHANNEL__:<id>\" (a channel reference)";
  if (!v.is_string()) throw invalid(key, expected);
  const auto& s = v.get_ref<const std::string&>();
  std::uint64_t id = 0;
  // A text no longer than the prefix has no id, so the bare prefix is refused as well.
  if (s.size() <= prefix.size() || s.compare(0, prefix.size(), prefix) != 0) throw invalid(key, expected);
  const char* first = s.data() + prefix.size();
  const char* last = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(first, last, id);
  // The number must fit 64 bits and reach the end of the text: "__CHANNEL__:42" gives 42, while
  // "__CHANNEL__:42x" stops early and is refused.
  if (ec != std::errc() || ptr != last) throw invalid(key, expected);
  // Without a call there is nothing to look the id up in, which ends in the same error as an
  // unknown id.
  auto ch = call_ ? call_->channel(id) : nullptr;
  if (!ch) throw invalid(key, "no channel with id " + std::to_string(id) + " exists for this call");
  return ch;
}

}  // namespace corvala
