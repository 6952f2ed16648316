/*
 * Stores agents and agent templates in the database and turns their rows into JSON. Each operation
 * prepares one statement, binds its numbered parameters, steps it and builds the result with
 * `from_row`, which picks columns by name; a statement must therefore return the columns its row
 * type reads. The changing statements use RETURNING, so a single step makes the change and yields
 * the row, and no row means that nothing matched. Updates arrive as JSON, pass through
 * `kUpdateFields` into an `AgentUpdate` and are merged with the stored values by the SQL itself.
 */
#include "models/agent.h"

#include "db/row.h"
#include "errors/error.h"
#include "json/record.h"
#include "time/rfc3339.h"

namespace corvala {

namespace {

// Higher `order` values come first, and the id settles ties so that the sequence is stable.
// `order` is an SQL keyword and needs its quotes.
constexpr const char* kAgentsBySession = R"(
    SELECT id, name, model, system_prompt, session_id, template_id, "order", date_created
    FROM agents
    WHERE session_id = ?1
    ORDER BY "order" DESC, id ASC
)";

// The profile is known only through the agent's session, hence the join.
constexpr const char* kAgentsByProfile = R"(
    SELECT a.id, a.name, a.model, a.system_prompt, a.session_id, a.template_id, a."order", a.date_created
    FROM agents a
    INNER JOIN sessions s ON a.session_id = s.id
    WHERE s.profile_id = ?1
    ORDER BY a."order" DESC, a.id ASC
)";

// The session is part of the condition, so the id of an agent in another session finds nothing.
constexpr const char* kAgentBySession = R"(
    SELECT id, name, model, system_prompt, session_id, template_id, "order", date_created
    FROM agents
    WHERE id = ?1 AND session_id = ?2
)";

constexpr const char* kAgentByProfile = R"(
    SELECT a.id, a.name, a.model, a.system_prompt, a.session_id, a.template_id, a."order", a.date_created
    FROM agents a
    INNER JOIN sessions s ON a.session_id = s.id
    WHERE a.id = ?1 AND s.profile_id = ?2
)";

// Only the columns `AgentSummary` reads; its `from_row` needs no others.
constexpr const char* kSummariesBySession = R"(
    SELECT id, name, model
    FROM agents
    WHERE session_id = ?1
    ORDER BY "order" DESC, id ASC
)";

constexpr const char* kSummariesByProfile = R"(
    SELECT a.id, a.name, a.model
    FROM agents a
    INNER JOIN sessions s ON a.session_id = s.id
    WHERE s.profile_id = ?1
    ORDER BY a."order" DESC, a.id ASC
)";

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

// Returns the same three columns as the agent summaries, so `AgentSummary` serves here too.
// Without an ORDER BY the sequence is not fixed.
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

// Name, system prompt and date are left to the table's defaults and come back through RETURNING.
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

// null: keep; [null]: clear; [n]: set.
TemplateLink read_template_link(const Json& v) {
  if (v.is_null()) return {};
  if (!v.is_array()) throw JsonError::invalid_type(v, "a tuple of size 1");
  if (v.empty()) throw JsonError::invalid_length(0, "a tuple of size 1");
  TemplateLink link;
  if (v[0].is_null()) {
    link.state = TemplateLink::State::Clear;
  } else {
    link.state = TemplateLink::State::Set;
    link.id = read_i64(v[0]);
  }
  // Checked after the first element has been read, so `["x", 2]` reports the wrong type of "x",
  // while `[1, 2]` reports "invalid length 2, expected fewer elements in array".
  if (v.size() > 1) throw JsonError::too_many_elements(v.size());
  return link;
}

// Every member may be missing or null: it is left as it is.
const RecordField<AgentUpdate> kUpdateFields[] = {
    {"name", [](AgentUpdate& u, const Json& v, const RecordRules&) { u.name = read_nullable(v, read_string); }},
    {"model", [](AgentUpdate& u, const Json& v, const RecordRules&) { u.model = read_nullable(v, read_string); }},
    {"systemPrompt",
     [](AgentUpdate& u, const Json& v, const RecordRules&) { u.system_prompt = read_nullable(v, read_string); }},
    {"sessionId", [](AgentUpdate& u, const Json& v, const RecordRules&) { u.session_id = read_nullable(v, read_i64); }},
    {"templateId", [](AgentUpdate& u, const Json& v, const RecordRules&) { u.template_id = read_template_link(v); }},
    {"order", [](AgentUpdate& u, const Json& v, const RecordRules&) { u.order = read_nullable(v, read_i64); }},
};

// Reads the remaining rows of a statement whose parameters are already bound. One reader serves
// them all, as it looks at the row the statement stands on; no rows give an empty vector.
template <class Row>
std::vector<Row> read_all(db::Statement& st) {
  const RowReader reader(st);
  std::vector<Row> rows;
  while (st.step()) rows.push_back(Row::from_row(reader));
  return rows;
}

}  // namespace

// The `opt_` readers are for the columns that may hold NULL: `kUpdateAgent` can clear the name,
// the system prompt and the template link.
SessionAgent SessionAgent::from_row(const RowReader& r) {
  SessionAgent a;
  a.id = r.i64("id");
  a.name = r.opt_text("name");
  a.model = r.text("model");
  a.system_prompt = r.opt_text("system_prompt");
  a.session_id = r.i64("session_id");
  a.template_id = r.opt_i64("template_id");
  a.order = r.i64("order");
  a.date_created = r.i64("date_created");
  return a;
}

// Keys keep the order in which they are set here, and the number passed to `record_object` should
// follow when one is added. Absent values are written as null rather than left out, and the date
// goes out as RFC 3339 text in UTC.
OJson SessionAgent::to_json() const {
  OJson j = record_object(8);
  j["id"] = id;
  j["name"] = opt_json(name);
  j["model"] = model;
  j["systemPrompt"] = opt_json(system_prompt);
  j["sessionId"] = session_id;
  j["templateId"] = opt_json(template_id);
  j["order"] = order;
  j["dateCreated"] = format_rfc3339_utc(date_created);
  return j;
}

AgentTemplate AgentTemplate::from_row(const RowReader& r) {
  AgentTemplate t;
  t.id = r.i64("id");
  t.name = r.opt_text("name");
  t.model = r.text("model");
  t.system_prompt = r.opt_text("system_prompt");
  t.date_created = r.i64("date_created");
  return t;
}

OJson AgentTemplate::to_json() const {
  OJson j = record_object(5);
  j["id"] = id;
  j["name"] = opt_json(name);
  j["model"] = model;
  j["systemPrompt"] = opt_json(system_prompt);
  j["dateCreated"] = format_rfc3339_utc(date_created);
  return j;
}

// Used for agents and for templates alike, since both lists select these columns.
AgentSummary AgentSummary::from_row(const RowReader& r) {
  AgentSummary s;
  s.id = r.i64("id");
  s.name = r.opt_text("name");
  s.model = r.text("model");
  return s;
}

OJson AgentSummary::to_json() const {
  OJson j = record_object(3);
  j["id"] = id;
  j["name"] = opt_json(name);
  j["model"] = model;
  return j;
}

// Takes an object or an array of exactly six values in the order of `kUpdateFields`; five fail
// with "invalid length 5, expected struct AgentUpdate with 6 elements". No key is required, so
// `{}` gives an update that changes nothing.
AgentUpdate AgentUpdate::from_json(const Json& v) { return read_record(v, "struct AgentUpdate", kUpdateFields); }

std::vector<SessionAgent> load_agents(db::Pool& pool, AgentScope scope) {
  auto conn = pool.acquire();
  // Both statements take the scope's id as ?1, so one bind fits either. The statement is declared
  // after the connection and is therefore destroyed before it.
  auto st = conn->prepare(scope.kind == AgentScope::Kind::BySession ? kAgentsBySession : kAgentsByProfile);
  st.bind(1, scope.id);
  return read_all<SessionAgent>(st);
}

std::optional<SessionAgent> load_agent(db::Pool& pool, AgentScope scope, std::int64_t agent_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(scope.kind == AgentScope::Kind::BySession ? kAgentBySession : kAgentByProfile);
  st.bind(1, agent_id).bind(2, scope.id);
  // An agent that does not exist and one outside the scope look the same to the caller.
  if (!st.step()) return std::nullopt;
  return SessionAgent::from_row(RowReader(st));
}

std::vector<AgentSummary> load_agent_summaries(db::Pool& pool, AgentScope scope) {
  auto conn = pool.acquire();
  auto st = conn->prepare(scope.kind == AgentScope::Kind::BySession ? kSummariesBySession : kSummariesByProfile);
  st.bind(1, scope.id);
  return read_all<AgentSummary>(st);
}

// Runs on the caller's connection and so inside any transaction open there. The INSERT takes its
// values from a SELECT on the template, which makes the lookup and the copy one statement; an
// unknown template gives an empty result.
std::optional<SessionAgent> insert_agent_from_template(db::Connection& conn, std::int64_t template_id,
                                                       std::int64_t session_id) {
  auto st = conn.prepare(kAddAgent);
  st.bind(1, template_id).bind(2, session_id);
  if (!st.step()) return std::nullopt;
  return SessionAgent::from_row(RowReader(st));
}

// The SQL merges the update with the row. For the name, NULL keeps the stored one, "x" replaces
// it, and "" is turned into NULL by NULLIF and clears it. An empty model becomes NULL before the
// IFNULL, so it keeps the stored model instead.
std::optional<SessionAgent> change_agent(db::Connection& conn, std::int64_t agent_id, const AgentUpdate& update) {
  auto st = conn.prepare(kUpdateAgent);
  const TemplateLink& link = update.template_id;
  st.bind(1, agent_id)
      .bind(2, update.name)
      .bind(3, update.model)
      .bind(4, update.system_prompt)
      .bind(5, update.session_id);
  if (link.state == TemplateLink::State::Set) {
    st.bind(6, link.id);
  } else {
    st.bind(6, nullptr);
  }
  // ?7 tells keeping from clearing, which ?6 alone could not, being NULL for both. Keep binds NULL
  // and 1, Clear binds NULL and 0, and Set with id 7 binds 7 and 0.
  st.bind(7, link.state == TemplateLink::State::Keep ? 1 : 0).bind(8, update.order);
  if (!st.step()) return std::nullopt;
  // The statement returns all of the table's columns; since they are read by name, their order
  // does not matter.
  return SessionAgent::from_row(RowReader(st));
}

std::vector<AgentSummary> load_agent_templates(db::Connection& conn, std::int64_t profile_id) {
  auto st = conn.prepare(kListTemplates);
  st.bind(1, profile_id);
  return read_all<AgentSummary>(st);
}

std::optional<AgentTemplate> load_agent_template(db::Connection& conn, std::int64_t profile_id,
                                                 std::int64_t template_id) {
  auto st = conn.prepare(kGetTemplate);
  st.bind(1, template_id).bind(2, profile_id);
  if (!st.step()) return std::nullopt;
  return AgentTemplate::from_row(RowReader(st));
}

AgentTemplate insert_agent_template(db::Connection& conn, std::int64_t profile_id, const std::string& model) {
  auto st = conn.prepare(kAddTemplate);
  st.bind(1, model).bind(2, profile_id);
  // An INSERT of plain values returns its row or fails, so a missing row is an error here and not
  // an empty result.
  if (!st.step()) throw Error(DbError::of(DbError::Kind::RowNotFound));
  return AgentTemplate::from_row(RowReader(st));
}

std::optional<AgentTemplate> change_agent_template(db::Connection& conn, std::int64_t template_id,
                                                   const std::optional<std::string>& name,
                                                   const std::optional<std::string>& model,
                                                   const std::optional<std::string>& system_prompt) {
  auto st = conn.prepare(kUpdateTemplate);
  st.bind(1, template_id).bind(2, name).bind(3, model).bind(4, system_prompt);
  if (!st.step()) return std::nullopt;
  return AgentTemplate::from_row(RowReader(st));
}

// The returned id tells a deletion from a miss: a second call with the same id finds no row and
// gives nothing.
std::optional<std::int64_t> remove_agent_template(db::Connection& conn, std::int64_t template_id) {
  auto st = conn.prepare(kDeleteTemplate);
  st.bind(1, template_id);
  if (!st.step()) return std::nullopt;
  return RowReader(st).i64("id");
}

}  // namespace corvala
