#include "utils/sessions.h"

#include "db/row.h"
#include "errors/error.h"
#include "time/rfc3339.h"

namespace corvala {

namespace {

constexpr const char* kLoadSession = R"(
    SELECT id, profile_id, title, date_created, current_model, mode
    FROM sessions
    WHERE profile_id = ?1 AND id = ?2)";

constexpr const char* kSessionExists = "SELECT id FROM sessions WHERE profile_id = ?1 AND id = ?2";

constexpr const char* kCreateSession = R"(
    INSERT INTO sessions (profile_id, current_model, title, mode)
    VALUES (?1, ?2, ?3, ?4)
    RETURNING id, profile_id, title, date_created, current_model, mode;)";

constexpr const char* kListSessions = R"(
    SELECT id, profile_id, title, date_created, current_model, mode
    FROM sessions
    WHERE profile_id = ?1 AND mode = ?2
    ORDER BY date_created DESC, id DESC)";

constexpr const char* kRenameSession = R"(
    UPDATE sessions
    SET title = ?1
    WHERE id = ?2 AND profile_id = ?3;)";

constexpr const char* kSetSessionModel = R"(
    UPDATE sessions
    SET current_model = ?1
    WHERE id = ?2 AND profile_id = ?3;)";

// Only spaces count for SQLite's one-argument TRIM, so a title differing by a tab or line feed
// around it passes the caller's comparison but not this guard.
constexpr const char* kGuardedTitleUpdate = R"(
    UPDATE sessions
    SET title = ?1
    WHERE id = ?2 AND profile_id = ?3 AND mode = ?4 AND TRIM(IFNULL(title, '')) = TRIM(?5);)";

}  // namespace

SessionMode session_mode_from_json(const Json& v) {
  if (!v.is_string()) throw JsonError::invalid_type(v, "a string");
  return v.get_ref<const std::string&>() == "h2h" ? SessionMode::H2h : SessionMode::Normal;
}

const char* session_mode_text(SessionMode m) { return m == SessionMode::H2h ? "h2h" : "normal"; }

Session Session::from_row(const RowReader& r) {
  Session s;
  s.id = r.i64("id");
  s.profile_id = r.i64("profile_id");
  s.title = r.opt_text("title");
  s.date_created = r.i64("date_created");
  s.current_model = r.text("current_model");
  s.mode = r.text("mode");
  return s;
}

OJson Session::to_json() const& { return Session(*this).to_json(); }

OJson Session::to_json() && {
  OJson j = record_object(6);
  auto& o = j.get_ref<OJson::object_t&>();
  o.emplace_back("id", id);
  o.emplace_back("profileId", profile_id);
  o.emplace_back("title", title ? OJson(std::move(*title)) : OJson(nullptr));
  o.emplace_back("dateCreated", format_rfc3339_utc(date_created));
  o.emplace_back("currentModel", std::move(current_model));
  o.emplace_back("mode", std::move(mode));
  return j;
}

OJson SessionTitle::to_json() const {
  OJson j = record_object(2);
  j["id"] = id;
  j["title"] = opt_json(title);
  return j;
}

OJson SessionCurrentModel::to_json() const {
  OJson j = record_object(2);
  j["id"] = id;
  j["current_model"] = current_model;
  return j;
}

std::optional<Session> load_session(db::Connection& conn, std::int64_t profile_id, std::int64_t session_id) {
  auto st = conn.prepare(kLoadSession);
  st.bind(1, profile_id).bind(2, session_id);
  if (!st.step()) return std::nullopt;
  return Session::from_row(RowReader(st));
}

std::optional<Session> load_session(db::Pool& pool, std::int64_t profile_id, std::int64_t session_id) {
  auto conn = pool.acquire();
  return load_session(conn.get(), profile_id, session_id);
}

bool session_exists(db::Connection& conn, std::int64_t profile_id, std::int64_t session_id) {
  auto st = conn.prepare(kSessionExists);
  st.bind(1, profile_id).bind(2, session_id);
  return st.step();
}

std::vector<Session> load_sessions(db::Connection& conn, std::int64_t profile_id, SessionMode mode) {
  auto st = conn.prepare(kListSessions);
  st.bind(1, profile_id).bind(2, session_mode_text(mode));
  std::vector<Session> out;
  const RowReader row(st);
  while (st.step()) out.push_back(Session::from_row(row));
  return out;
}

Session insert_session(db::Connection& conn, std::int64_t profile_id, const std::string& current_model,
                       const std::optional<std::string>& title, SessionMode mode) {
  auto st = conn.prepare(kCreateSession);
  st.bind(1, profile_id).bind(2, current_model).bind(3, title).bind(4, session_mode_text(mode));
  if (!st.step()) throw Error(DbError::of(DbError::Kind::RowNotFound));
  return Session::from_row(RowReader(st));
}

bool retitle_session(db::Connection& conn, std::int64_t profile_id, std::int64_t session_id,
                     const std::optional<std::string>& title) {
  auto st = conn.prepare(kRenameSession);
  st.bind(1, title).bind(2, session_id).bind(3, profile_id);
  st.run();
  return st.changes() != 0;
}

bool change_session_model(db::Connection& conn, std::int64_t profile_id, std::int64_t session_id,
                          const std::string& model) {
  auto st = conn.prepare(kSetSessionModel);
  st.bind(1, model).bind(2, session_id).bind(3, profile_id);
  st.run();
  return st.changes() != 0;
}

bool retitle_session_if_unchanged(db::Connection& conn, std::int64_t profile_id, std::int64_t session_id,
                                  SessionMode mode, const std::string& title, const std::string& expected) {
  auto st = conn.prepare(kGuardedTitleUpdate);
  st.bind(1, title).bind(2, session_id).bind(3, profile_id).bind(4, session_mode_text(mode)).bind(5, expected);
  st.run();
  return st.changes() != 0;
}

}  // namespace corvala
