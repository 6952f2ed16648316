/*
 * Serves the commands on agents that belong to a session or a profile. The reads hand the pool
 * itself to the loaders with an AgentScope that limits which rows count; the writes acquire one
 * connection and keep it for the call. A single agent that isn't there is answered with null.
 */
#include "app_state/app_state.h"
#include "commands/handlers.h"
#include "errors/error.h"
#include "models/agent.h"
#include "utils/cascade.h"

namespace corvala::commands {

namespace {

// No rows give an empty array, not null.
template <class T>
OJson json_array(const std::vector<T>& rows) {
  OJson out = OJson::array();
  for (const auto& r : rows) out.push_back(r.to_json());
  return out;
}

}  // namespace

OJson get_session_agents(Invocation& inv) {
  const std::int64_t session_id = inv.integer("sessionId");
  return json_array(load_agents(*inv.state().pool, AgentScope::by_session(session_id)));
}

OJson get_session_agent(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  const std::int64_t session_id = inv.integer("sessionId");
  auto agent = load_agent(*inv.state().pool, AgentScope::by_session(session_id), id);
  return agent ? agent->to_json() : OJson(nullptr);
}

OJson get_global_session_agent(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  AppState& state = inv.state();
  // Scoped by profile, so no session id is needed.
  auto agent = load_agent(*state.pool, AgentScope::by_profile(state.profile_id), id);
  return agent ? agent->to_json() : OJson(nullptr);
}

OJson add_session_agent(Invocation& inv) {
  const std::int64_t template_id = inv.integer("templateId");
  const std::int64_t session_id = inv.integer("sessionId");
  auto conn = inv.state().pool->acquire();
  auto agent = insert_agent_from_template(*conn, template_id, session_id);
  return agent ? agent->to_json() : OJson(nullptr);
}

OJson update_session_agent(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  // A value that from_json rejects with JsonError becomes an ArgError naming `updateInfo`, before
  // a connection is taken.
  const AgentUpdate update = inv.record("updateInfo", AgentUpdate::from_json);
  auto conn = inv.state().pool->acquire();
  auto agent = change_agent(*conn, id, update);
  return agent ? agent->to_json() : OJson(nullptr);
}

OJson delete_session_agent(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  auto conn = inv.state().pool->acquire();
  // False from the cascade gives null; otherwise the caller gets back the id it sent, e.g. 12 for
  // 12.
  if (!delete_agent_cascade(conn.get(), id)) return nullptr;
  return id;
}

OJson list_all_agents(Invocation& inv) {
  const std::optional<std::int64_t> session_id = inv.opt_integer("sessionId");
  AppState& state = inv.state();
  // A `sessionId` of 4 lists that session's agents; without one the list covers the current
  // profile.
  const AgentScope scope = session_id ? AgentScope::by_session(*session_id) : AgentScope::by_profile(state.profile_id);
  return json_array(load_agent_summaries(*state.pool, scope));
}

}  // namespace corvala::commands
