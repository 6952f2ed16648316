// A model pull: the server's progress stream relayed to the page's channel, cancellable by an
// event named after the model.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "call/call.h"
#include "json/json.h"
#include "runtime/event_bus.h"

namespace corvala {

struct AppState;

// "cancel-pull/" and the model name with every character (a Unicode scalar value) other than an
// ASCII letter, digit, "-", "/", ":" or "_" replaced by one "_".
std::string pull_cancel_event_name(std::string_view model);

// A message on a pull's channel, tagged by "type".
struct PullProgress {
  enum class Type { InProgress, Success, Failure, Canceled };
  Type type = Type::InProgress;
  std::string message;                     // InProgress: the line's status; Failure: the error text
  std::optional<std::uint64_t> total;      // InProgress only
  std::optional<std::uint64_t> completed;  // InProgress only

  static PullProgress in_progress(std::string status, std::optional<std::uint64_t> total,
                                  std::optional<std::uint64_t> completed);
  static PullProgress success();
  static PullProgress failure(std::string text);
  static PullProgress canceled();

  bool is_final() const { return type != Type::InProgress; }
  OJson to_json() const;
};

// Capacity of a pull's progress queue.
inline constexpr std::size_t kPullQueueCapacity = 8;

// Runs one pull of `model` to its end: arms the cancel event on `events`, starts the server's pull,
// and relays the progress to `channel` up to and including the first final message. Throws the
// request's Api error when the server cannot be reached (nothing is sent then), and Shell when
// the channel fails. The cancel listener is removed on every way out.
void run_model_pull(EventBus& events, const std::shared_ptr<AppState>& state, const std::string& model,
                    Channel& channel);

}  // namespace corvala
