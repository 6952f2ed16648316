#include "models/agent.h"

namespace corvala {

// Placeholders until the sessions subsystem lands.
OJson SessionAgent::to_json() const { return OJson::object(); }
std::vector<SessionAgent> load_agents(db::Pool&, AgentScope) { return {}; }
std::optional<SessionAgent> load_agent(db::Pool&, AgentScope, std::int64_t) { return std::nullopt; }

}  // namespace corvala
