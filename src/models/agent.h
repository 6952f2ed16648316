// Agents of a session and agent templates: the records, the scopes, and the store of their
// statements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/pool.h"
#include "db/row.h"
#include "json/json.h"

namespace corvala {

struct SessionAgent {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::string model;
  std::optional<std::string> system_prompt;
  std::int64_t session_id = 0;
  std::optional<std::int64_t> template_id;
  std::int64_t order = 0;
  std::int64_t date_created = 0;  // Unix seconds

  OJson to_json() const;  // {id, name, model, systemPrompt, sessionId, templateId, order, dateCreated}
  // Reads the eight columns by name; DbQuery on a missing, NULL or mistyped value.
  static SessionAgent from_row(const RowReader& row);
};

struct AgentTemplate {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::string model;
  std::optional<std::string> system_prompt;
  std::int64_t date_created = 0;  // Unix seconds

  OJson to_json() const;  // {id, name, model, systemPrompt, dateCreated}
  static AgentTemplate from_row(const RowReader& row);
};

// The short form of an agent or a template in lists.
struct AgentSummary {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::string model;

  OJson to_json() const;  // {id, name, model}
  static AgentSummary from_row(const RowReader& row);
};

struct AgentScope {
  enum class Kind { BySession, ByProfile };
  Kind kind;
  std::int64_t id;
  static AgentScope by_session(std::int64_t session_id) { return {Kind::BySession, session_id}; }
  static AgentScope by_profile(std::int64_t profile_id) { return {Kind::ByProfile, profile_id}; }
};

// The template link of an agent update: leave it, clear it, or point it at a template.
struct TemplateLink {
  enum class State { Keep, Clear, Set };
  State state = State::Keep;
  std::int64_t id = 0;  // Set
};

// The members given in `updateInfo` of update_session_agent; none means "leave it".
struct AgentUpdate {
  std::optional<std::string> name;
  std::optional<std::string> model;
  std::optional<std::string> system_prompt;
  std::optional<std::int64_t> session_id;
  TemplateLink template_id;
  std::optional<std::int64_t> order;

  // From a JSON object by key, or an array of the six members in order. Throws JsonError.
  static AgentUpdate from_json(const Json& v);
};

// The store. Every function throws DbQuery.

// Ordered by "order" descending, then id ascending.
std::vector<SessionAgent> load_agents(db::Pool& pool, AgentScope scope);
std::optional<SessionAgent> load_agent(db::Pool& pool, AgentScope scope, std::int64_t agent_id);
std::vector<AgentSummary> load_agent_summaries(db::Pool& pool, AgentScope scope);
// A new agent of the session, copied from the template; nothing when there is no such template.
std::optional<SessionAgent> insert_agent_from_template(db::Connection& conn, std::int64_t template_id,
                                                       std::int64_t session_id);
// The agent after the update; nothing when there is no such agent. A given name or system
// prompt that is empty clears it; an empty model leaves the model.
std::optional<SessionAgent> change_agent(db::Connection& conn, std::int64_t agent_id, const AgentUpdate& update);

// The profile's templates, short form.
std::vector<AgentSummary> load_agent_templates(db::Connection& conn, std::int64_t profile_id);
std::optional<AgentTemplate> load_agent_template(db::Connection& conn, std::int64_t profile_id,
                                                 std::int64_t template_id);
// A new template of the profile with only its model.
AgentTemplate insert_agent_template(db::Connection& conn, std::int64_t profile_id, const std::string& model);
// The template after the update; nothing when there is no such template. A given name or
// system prompt that is empty clears it; an empty model leaves the model.
std::optional<AgentTemplate> change_agent_template(db::Connection& conn, std::int64_t template_id,
                                                   const std::optional<std::string>& name,
                                                   const std::optional<std::string>& model,
                                                   const std::optional<std::string>& system_prompt);
// The id of the template deleted; nothing when there was none. Its agents lose their link.
std::optional<std::int64_t> remove_agent_template(db::Connection& conn, std::int64_t template_id);

}  // namespace corvala
