// The history as one agent of a head-to-head session sees it.
#pragma once

#include <cstdint>
#include <vector>

#include "models/chat.h"

namespace corvala {

// Rows of other agents: system prompts dropped, answers turned into user messages. The speaker's
// own prompts become its assistant messages. Rows of no agent stay as they are.
std::vector<ChatRow> to_ego_perspective(std::vector<ChatRow> rows, std::int64_t speaking_agent);

}  // namespace corvala
