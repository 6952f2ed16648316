// Agents of a session: the record, its scopes and reading functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.h"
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
};

struct AgentScope {
  enum class Kind { BySession, ByProfile };
  Kind kind;
  std::int64_t id;
  static AgentScope by_session(std::int64_t session_id) { return {Kind::BySession, session_id}; }
  static AgentScope by_profile(std::int64_t profile_id) { return {Kind::ByProfile, profile_id}; }
};

// Ordered by "order" descending, then id ascending. Throws DbQuery.
std::vector<SessionAgent> load_agents(db::Pool& pool, AgentScope scope);
std::optional<SessionAgent> load_agent(db::Pool& pool, AgentScope scope, std::int64_t agent_id);

}  // namespace corvala
