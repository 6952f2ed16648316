#include "app_state/app_state.h"
#include "commands/handlers.h"
#include "commands/session_titles.h"
#include "errors/error.h"
#include "image/cleanup.h"
#include "utils/cascade.h"
#include "utils/sessions.h"
#include "base/text.h"

namespace corvala::commands {

namespace {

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

SessionMode read_mode(Invocation& inv) { return inv.record("mode", session_mode_from_json); }

}  // namespace

OJson create_session(Invocation& inv) {
  const std::string current_model = inv.text("currentModel");
  const std::optional<std::string> title = inv.opt_text("title");
  const SessionMode mode = read_mode(inv);
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  auto st = conn->prepare(kCreateSession);
  st.bind(1, state.profile_id).bind(2, current_model).bind(3, title).bind(4, session_mode_text(mode));
  if (!st.step()) throw Error(DbError::of(DbError::Kind::RowNotFound));
  return Session::from_row(RowReader(st)).to_json();
}

OJson list_sessions(Invocation& inv) {
  const SessionMode mode = read_mode(inv);
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  auto st = conn->prepare(kListSessions);
  st.bind(1, state.profile_id).bind(2, session_mode_text(mode));
  OJson out = OJson::array();
  const RowReader row(st);
  while (st.step()) out.push_back(Session::from_row(row).to_json());
  return out;
}

OJson get_session(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  auto session = load_session(conn.get(), state.profile_id, id);
  return session ? session->to_json() : OJson(nullptr);
}

OJson rename_session(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  const std::optional<std::string> new_name = inv.opt_text("newName");
  AppState& state = inv.state();
  std::optional<std::string> title;
  if (new_name) {
    std::string trimmed = trim_unicode_whitespace(*new_name);
    if (!trimmed.empty()) title = std::move(trimmed);
  }
  auto conn = state.pool->acquire();
  auto st = conn->prepare(kRenameSession);
  st.bind(1, title).bind(2, id).bind(3, state.profile_id);
  st.run();
  if (st.changes() == 0) return nullptr;
  return SessionTitle{id, title}.to_json();
}

OJson set_session_model(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  const std::string model = trim_unicode_whitespace(inv.text("model"));
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  auto st = conn->prepare(kSetSessionModel);
  st.bind(1, model).bind(2, id).bind(3, state.profile_id);
  st.run();
  if (st.changes() == 0) return nullptr;
  return SessionCurrentModel{id, model}.to_json();
}

OJson delete_session(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  if (!delete_session_cascade(conn.get(), state.profile_id, id)) return nullptr;
  remove_unreferenced_images(conn.get());
  return id;
}

OJson generate_session_title(Invocation& inv) {
  const std::int64_t session_id = inv.integer("sessionId");
  const std::string expected = inv.text("expectedCurrentTitle");
  const std::string first_prompt = inv.text("firstPrompt");
  const std::string first_response = inv.text("firstResponse");
  auto title = generate_title(inv.state(), session_id, expected, first_prompt, first_response);
  return title ? title->to_json() : OJson(nullptr);
}

}  // namespace corvala::commands
