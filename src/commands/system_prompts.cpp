/*
 * Reads and writes the system prompts kept for a model or for a session. Each handler takes its
 * arguments first, then borrows a pooled connection for the rest of the call and leaves the
 * storage to a load or save function.
 */
#include "app_state/app_state.h"
#include "commands/handlers.h"
#include "utils/system_prompt.h"

namespace corvala::commands {

OJson get_model_system_prompt(Invocation& inv) {
  const std::string model = inv.text("model");
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  return opt_json(load_model_system_prompt(conn.get(), state.profile_id, model));
}

OJson set_model_system_prompt(Invocation& inv) {
  const std::string model = inv.text("model");
  const std::optional<std::string> prompt = inv.opt_text("prompt");
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  return opt_json(save_model_system_prompt(conn.get(), state.profile_id, model, prompt));
}

OJson get_session_system_prompt(Invocation& inv) {
  const std::int64_t session_id = inv.integer("sessionId");
  auto conn = inv.state().pool->acquire();
  return opt_json(load_session_system_prompt(conn.get(), session_id));
}

// Answers null after the save, whereas set_model_system_prompt returns what its save function
// gives back. An absent `value` is passed on as such.
OJson set_session_system_prompt(Invocation& inv) {
  const std::int64_t session_id = inv.integer("sessionId");
  const std::optional<std::string> value = inv.opt_text("value");
  auto conn = inv.state().pool->acquire();
  save_session_system_prompt(conn.get(), session_id, value);
  return nullptr;
}

}  // namespace corvala::commands
