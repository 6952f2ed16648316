#include "app_state/app_state.h"
#include "commands/handlers.h"
#include "errors/error.h"
#include "models/agent.h"
#include "utils/cascade.h"

namespace corvala::commands {

namespace {

// A copy of a template; nothing is inserted when there is no template with that id.
constexpr const char* kAddAgent = R"(
    INSERT INTO agents (name, model, system_prompt, session_id, template_id)
    SELECT name, model, system_prompt, ?2, id
    FROM agent_templates
    WHERE id = ?1
    RETURNING id, name, model, system_prompt, session_id, template_id, "order", date_created
)";

// ?7 is true while the template link is kept; ?6 is the new link otherwise (NULL clears it).
constexpr const char* kUpdateAgent = R"(
    UPDATE agents
    SET name = NULLIF(IFNULL(?2, name), ''),
    model = IFNULL(NULLIF(?3, ''), model),
    system_prompt = NULLIF(IFNULL(?4, system_prompt), ''),
    session_id = IFNULL(?5, session_id),
    template_id = IIF(?7, template_id, ?6),
    "order" = IFNULL(?8, "order")
    WHERE id = ?1
    RETURNING *;
)";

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
  auto agent = load_agent(*state.pool, AgentScope::by_profile(state.profile_id), id);
  return agent ? agent->to_json() : OJson(nullptr);
}

OJson add_session_agent(Invocation& inv) {
  const std::int64_t template_id = inv.integer("templateId");
  const std::int64_t session_id = inv.integer("sessionId");
  auto conn = inv.state().pool->acquire();
  auto st = conn->prepare(kAddAgent);
  st.bind(1, template_id).bind(2, session_id);
  if (!st.step()) return nullptr;
  return SessionAgent::from_row(RowReader(st)).to_json();
}

OJson update_session_agent(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  const AgentUpdate update = inv.record("updateInfo", AgentUpdate::from_json);
  auto conn = inv.state().pool->acquire();
  auto st = conn->prepare(kUpdateAgent);
  const TemplateLink& link = update.template_id;
  st.bind(1, id)
      .bind(2, update.name)
      .bind(3, update.model)
      .bind(4, update.system_prompt)
      .bind(5, update.session_id);
  if (link.state == TemplateLink::State::Set) {
    st.bind(6, link.id);
  } else {
    st.bind(6, nullptr);
  }
  st.bind(7, link.state == TemplateLink::State::Keep ? 1 : 0).bind(8, update.order);
  if (!st.step()) return nullptr;
  return SessionAgent::from_row(RowReader(st)).to_json();
}

OJson delete_session_agent(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  auto conn = inv.state().pool->acquire();
  if (!delete_agent_cascade(conn.get(), id)) return nullptr;
  return id;
}

OJson list_all_agents(Invocation& inv) {
  const std::optional<std::int64_t> session_id = inv.opt_integer("sessionId");
  AppState& state = inv.state();
  const AgentScope scope =
      session_id ? AgentScope::by_session(*session_id) : AgentScope::by_profile(state.profile_id);
  return json_array(load_agent_summaries(*state.pool, scope));
}

}  // namespace corvala::commands
