/*
 * Answers the agent template commands from the database. Each handler reads its arguments, takes a
 * pooled connection for the one model call it makes, and turns the outcome into JSON; a template
 * that isn't found becomes null.
 */
#include "app_state/app_state.h"
#include "base/text.h"
#include "commands/handlers.h"
#include "models/agent.h"

namespace corvala::commands {

namespace {

// An absent value stays absent, while one of blanks only becomes an empty string, so the two
// remain distinct for the update.
std::optional<std::string> trimmed(std::optional<std::string> v) {
  if (v) v = trim_unicode_whitespace(*v);
  return v;
}

}  // namespace

OJson list_all_agent_templates(Invocation& inv) {
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  OJson out = OJson::array();
  for (const auto& t : load_agent_templates(*conn, state.profile_id)) out.push_back(t.to_json());
  return out;
}

OJson get_agent_template(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  auto t = load_agent_template(*conn, state.profile_id, id);
  return t ? t->to_json() : OJson(nullptr);
}

OJson add_agent_template(Invocation& inv) {
  const std::string model = inv.text("model");
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  return insert_agent_template(*conn, state.profile_id, model).to_json();
}

OJson update_agent_template(Invocation& inv) {
  // Arguments are read before a connection is taken, so a bad one fails without holding the pool.
  const std::int64_t id = inv.integer("id");
  const auto name = trimmed(inv.opt_text("name"));
  const auto model = trimmed(inv.opt_text("model"));
  const auto system_prompt = trimmed(inv.opt_text("systemPrompt"));
  auto conn = inv.state().pool->acquire();
  auto t = change_agent_template(*conn, id, name, model, system_prompt);
  return t ? t->to_json() : OJson(nullptr);
}

OJson delete_agent_template(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  auto conn = inv.state().pool->acquire();
  return opt_json(remove_agent_template(*conn, id));
}

}  // namespace corvala::commands
