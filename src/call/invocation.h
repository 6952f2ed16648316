// One running command: its arguments, typed readers with the shell's texts, and what it may use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "call/call.h"
#include "json/json.h"

namespace corvala {

class App;
struct AppState;

// An argument that cannot be read; `what()` is the whole rejection text.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Invocation {
 public:
  // `args` is held by reference and must outlive the invocation.
  Invocation(App& app, std::string_view command, const Json& args, std::shared_ptr<Call> call);
  Invocation(App&, std::string_view, Json&&, std::shared_ptr<Call>) = delete;

  std::string_view command() const { return command_; }
  App& app() { return app_; }
  // The managed state; ArgError "state not managed …" when there is none.
  AppState& state();

  // Readers, each in the shell's words when the argument cannot be read.
  std::int64_t integer(const char* key) const;
  std::uint64_t unsigned_integer(const char* key) const;
  std::optional<std::int64_t> opt_integer(const char* key) const;
  std::string text(const char* key) const;
  std::optional<std::string> opt_text(const char* key) const;
  bool boolean(const char* key) const;
  std::shared_ptr<Channel> channel(const char* key) const;
  // A record argument: `reader` gets the value and throws JsonError on a mismatch.
  template <class F>
  auto record(const char* key, F&& reader) const -> decltype(reader(std::declval<const Json&>())) {
    const Json& v = required(key);
    try {
      return reader(v);
    } catch (const JsonError& e) {
      throw invalid(key, e.what());
    }
  }

  // "invalid args `key` for command `cmd`: reason"
  ArgError invalid(const char* key, std::string_view reason) const;

 private:
  const Json& required(const char* key) const;
  const Json* optional(const char* key) const;

  App& app_;
  std::string command_;
  const Json& args_;
  std::shared_ptr<Call> call_;
  std::shared_ptr<AppState> state_;
};

}  // namespace corvala
