// Running one generation with its relay to the channel.
#pragma once

#include <optional>
#include <string>

#include "call/call.h"
#include "responses/llm_streams.h"

namespace corvala {

struct GenerationResult {
  bool done = false;                   // "done" was relayed
  std::optional<std::string> failure;  // the text of a relayed "failure"
};

// Runs the generation on a detached task and relays its messages to `channel` until a closing
// message has gone out and nothing is left, or the task has ended. With `wait_for_save`, returns
// only once the task has ended. Throws Shell when the channel refuses.
GenerationResult stream_generation(GenerationInputs inputs, Channel& channel, bool wait_for_save = false);

}  // namespace corvala
