// Direct SQL helpers for conversation tests: sessions, agents and chat nodes with chosen fields.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.h"

namespace corvala::testing {

// Inserts a session without a title and returns its id. The default profile 0 and model "m1" are
// the ones tests use when they store a matching system prompt.
inline std::int64_t add_session(db::Connection& c, const std::string& model = "m1", const std::string& mode = "normal",
                                std::int64_t profile = 0) {
  auto st =
      c.prepare("INSERT INTO sessions (profile_id, title, current_model, mode) VALUES (?1, NULL, ?2, ?3) RETURNING id");
  st.bind(1, profile).bind(2, model).bind(3, mode);
  st.step();
  const auto id = st.get_i64(0);
  // The id is read before this loop, because further steps move past the returned row. The loop
  // then runs the statement to its end.
  while (st.step()) {}
  return id;
}

// The defaults describe a completed user node at the root. Tests also fill it by position, as in
// {std::nullopt, "user", "elsewhere", 1}, where 1 is the priority, so reordering the fields
// changes what they mean.
struct NodeSpec {
  std::optional<std::int64_t> parent;
  std::string role = "user";
  std::string content = "";
  int priority = 0;
  bool completed = true;
  std::int64_t date = 1700000000;
  std::optional<std::int64_t> agent;
  std::optional<std::string> model;
};

inline std::int64_t add_chat(db::Connection& c, std::int64_t session, const NodeSpec& n) {
  auto st = c.prepare(
      "INSERT INTO chats (session_id, role, content, completed, date_created, parent_id, priority, agent_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) RETURNING id");
  st.bind(1, session).bind(2, n.role).bind(3, n.content).bind(4, n.completed ? 1 : 0).bind(5, n.date);
  st.bind(6, n.parent).bind(7, n.priority).bind(8, n.agent);
  st.step();
  const auto id = st.get_i64(0);
  while (st.step()) {}
  // The model lives in a table of its own keyed by the chat's id, so it can only be written after
  // the insert above. Without a model no row is added.
  if (n.model)
    c.prepare("INSERT INTO chat_models (chat_id, model) VALUES (?1, ?2)").bind(1, id).bind(2, *n.model).run();
  return id;
}

inline std::int64_t add_agent(db::Connection& c, std::int64_t session, std::optional<std::string> name,
                              const std::string& model, std::optional<std::string> system_prompt, std::int64_t order) {
  // The column name is quoted because ORDER is an SQL keyword.
  auto st = c.prepare(
      "INSERT INTO agents (name, model, system_prompt, session_id, \"order\") VALUES (?1, ?2, ?3, ?4, ?5) RETURNING "
      "id");
  st.bind(1, name).bind(2, model).bind(3, system_prompt).bind(4, session).bind(5, order);
  st.step();
  const auto id = st.get_i64(0);
  while (st.step()) {}
  return id;
}

// Returns -1 when no chat has this id, so a stored priority of -1 would look the same.
inline std::int64_t priority_of(db::Connection& c, std::int64_t id) {
  auto st = c.prepare("SELECT priority FROM chats WHERE id = ?1");
  st.bind(1, id);
  return st.step() ? st.get_i64(0) : -1;
}

// Takes a query that yields a row with an integer first, such as SELECT COUNT(*), which returns a
// row even for an empty table.
inline std::int64_t count_rows(db::Connection& c, const std::string& sql) {
  auto st = c.prepare(sql);
  st.step();
  return st.get_i64(0);
}

// Polls until `pred` holds or the time is up.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  // A steady clock keeps the limit right when the system time is changed.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last try after the deadline catches a change made during the final sleep, and means a zero
  // timeout still checks once.
  return pred();
}

}  // namespace corvala::testing
