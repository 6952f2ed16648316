// Sessions as the other subsystems read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.h"
#include "db/pool.h"
#include "json/json.h"
#include "db/row.h"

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

// The session of that profile with that id, or nothing. Throws DbQuery.
std::optional<Session> load_session(db::Connection& conn, std::int64_t profile_id, std::int64_t session_id);
std::optional<Session> load_session(db::Pool& pool, std::int64_t profile_id, std::int64_t session_id);

}  // namespace corvala
