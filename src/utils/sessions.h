// Sessions: the record, its JSON forms, and the store of its statements.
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

enum class SessionMode { Normal, H2h };

// Only the exact string "h2h" is h2h; any other string is normal; other JSON types throw JsonError.
SessionMode session_mode_from_json(const Json& v);
const char* session_mode_text(SessionMode m);

struct Session {
  std::int64_t id = 0;
  std::int64_t profile_id = 0;
  std::optional<std::string> title;
  std::int64_t date_created = 0;  // Unix seconds
  std::string current_model;
  std::string mode;  // the stored text

  OJson to_json() const&;  // {id, profileId, title, dateCreated, currentModel, mode}
  OJson to_json() &&;      // the same, moving the texts
  // Reads the six columns of `sessions` by name; DbQuery on a missing, NULL or mistyped value.
  static Session from_row(const RowReader& row);
};

// The answer of rename_session and generate_session_title.
struct SessionTitle {
  std::int64_t id = 0;
  std::optional<std::string> title;
  OJson to_json() const;  // {id, title}
};

// The answer of set_session_model; its second key is snake_case.
struct SessionCurrentModel {
  std::int64_t id = 0;
  std::string current_model;
  OJson to_json() const;  // {id, current_model}
};

// The store. Every function throws DbQuery.

// The session of that profile with that id, or nothing.
std::optional<Session> load_session(db::Connection& conn, std::int64_t profile_id, std::int64_t session_id);
std::optional<Session> load_session(db::Pool& pool, std::int64_t profile_id, std::int64_t session_id);
bool session_exists(db::Connection& conn, std::int64_t profile_id, std::int64_t session_id);
// The profile's sessions of one mode, newest first.
std::vector<Session> load_sessions(db::Connection& conn, std::int64_t profile_id, SessionMode mode);
Session insert_session(db::Connection& conn, std::int64_t profile_id, const std::string& current_model,
                       const std::optional<std::string>& title, SessionMode mode);
// False when the profile has no such session.
bool retitle_session(db::Connection& conn, std::int64_t profile_id, std::int64_t session_id,
                     const std::optional<std::string>& title);
bool change_session_model(db::Connection& conn, std::int64_t profile_id, std::int64_t session_id,
                          const std::string& model);
// Sets the title of a session of `mode` only while its title, trimmed of spaces, is still
// `expected` trimmed of spaces; false when it is not (or there is no such session).
bool retitle_session_if_unchanged(db::Connection& conn, std::int64_t profile_id, std::int64_t session_id,
                                  SessionMode mode, const std::string& title, const std::string& expected);

}  // namespace corvala
