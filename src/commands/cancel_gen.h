// The events that stop a generation: emitted by the page, heard by the commands that generate.
#pragma once

#include <cstdint>
#include <string>

namespace corvala::commands {

// Stops every generation running when it is emitted.
inline constexpr const char* kCancelGenEvent = "cancel-gen";

// "cancel-gen/<answer id>": stops the command that generates that answer, and no other.
inline std::string answer_cancel_event(std::int64_t answer_id) { return "cancel-gen/" + std::to_string(answer_id); }

}  // namespace corvala::commands
