#include "app_state/app_state.h"
#include "commands/handlers.h"
#include "errors/error.h"
#include "models/agent.h"
#include "base/text.h"

namespace corvala::commands {

namespace {

constexpr const char* kListTemplates = R"(
    SELECT id, name, model
    FROM agent_templates
    WHERE profile_id = ?1
)";

constexpr const char* kGetTemplate = R"(
    SELECT id, name, model, system_prompt, date_created
    FROM agent_templates
    WHERE id = ?1 AND profile_id = ?2
)";

constexpr const char* kAddTemplate = R"(
    INSERT INTO agent_templates (model, profile_id)
    VALUES (?1, ?2)
    RETURNING id, name, model, system_prompt, date_created;
)";

// A given name or system prompt that is empty clears it; an empty model leaves the model.
constexpr const char* kUpdateTemplate = R"(
    UPDATE agent_templates
    SET name = NULLIF(IFNULL(?2, name), ''),
    model = IFNULL(NULLIF(?3, ''), model),
    system_prompt = NULLIF(IFNULL(?4, system_prompt), '')
    WHERE id = ?1
    RETURNING id, name, model, system_prompt, date_created;
)";

constexpr const char* kDeleteTemplate = R"(
    DELETE FROM agent_templates
    WHERE id = ?1
    RETURNING id;
)";

std::optional<std::string> trimmed(std::optional<std::string> v) {
  if (v) v = trim_unicode_whitespace(*v);
  return v;
}

}  // namespace

OJson list_all_agent_templates(Invocation& inv) {
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  auto st = conn->prepare(kListTemplates);
  st.bind(1, state.profile_id);
  OJson out = OJson::array();
  const RowReader row(st);
  while (st.step()) out.push_back(AgentSummary::from_row(row).to_json());
  return out;
}

OJson get_agent_template(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  auto st = conn->prepare(kGetTemplate);
  st.bind(1, id).bind(2, state.profile_id);
  if (!st.step()) return nullptr;
  return AgentTemplate::from_row(RowReader(st)).to_json();
}

OJson add_agent_template(Invocation& inv) {
  const std::string model = inv.text("model");
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  auto st = conn->prepare(kAddTemplate);
  st.bind(1, model).bind(2, state.profile_id);
  if (!st.step()) throw Error(DbError::of(DbError::Kind::RowNotFound));
  return AgentTemplate::from_row(RowReader(st)).to_json();
}

OJson update_agent_template(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  const auto name = trimmed(inv.opt_text("name"));
  const auto model = trimmed(inv.opt_text("model"));
  const auto system_prompt = trimmed(inv.opt_text("systemPrompt"));
  auto conn = inv.state().pool->acquire();
  auto st = conn->prepare(kUpdateTemplate);
  st.bind(1, id).bind(2, name).bind(3, model).bind(4, system_prompt);
  if (!st.step()) return nullptr;
  return AgentTemplate::from_row(RowReader(st)).to_json();
}

OJson delete_agent_template(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  auto conn = inv.state().pool->acquire();
  auto st = conn->prepare(kDeleteTemplate);
  st.bind(1, id);
  if (!st.step()) return nullptr;
  return st.get_i64(0);
}

}  // namespace corvala::commands
