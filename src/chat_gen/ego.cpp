/*
 * Walks the rows in order and moves the kept ones out, changing roles from the speaker's side.
 */
#include "chat_gen/ego.h"

namespace corvala {

std::vector<ChatRow> to_ego_perspective(std::vector<ChatRow> rows, std::int64_t speaking_agent) {
  std::vector<ChatRow> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    if (r.agent_id) {
      const bool own = *r.agent_id == speaking_agent;
      if (own) {
        if (r.role == "user") r.role = "assistant";
      } else {
        if (r.role == "system") continue;
        // With speaker 3, agent 5's assistant row becomes user.
        if (r.role == "assistant") r.role = "user";
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace corvala
