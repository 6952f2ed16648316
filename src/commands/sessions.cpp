/*
 * Handlers for creating, listing, reading, changing and deleting sessions of the current profile.
 * Each reads its arguments before borrowing a pooled connection, so a bad argument fails without
 * taking one. The database work is left to the session functions, and their records are returned
 * as JSON, with null when the single session asked for was not found or not changed.
 */
#include "utils/sessions.h"
#include "app_state/app_state.h"
#include "base/text.h"
#include "commands/handlers.h"
#include "commands/session_titles.h"
#include "errors/error.h"
#include "image/cleanup.h"
#include "utils/cascade.h"

namespace corvala::commands {

namespace {

SessionMode read_mode(Invocation& inv) { return inv.record("mode", session_mode_from_json); }

}  // namespace

OJson create_session(Invocation& inv) {
  const std::string current_model = inv.text("currentModel");
  const std::optional<std::string> title = inv.opt_text("title");
  const SessionMode mode = read_mode(inv);
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  return insert_session(*conn, state.profile_id, current_model, title, mode).to_json();
}

OJson list_sessions(Invocation& inv) {
  const SessionMode mode = read_mode(inv);
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  OJson out = OJson::array();
  for (auto& session : load_sessions(*conn, state.profile_id, mode)) out.push_back(std::move(session).to_json());
  return out;
}

OJson get_session(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  auto session = load_session(conn.get(), state.profile_id, id);
  return session ? session->to_json() : OJson(nullptr);
}

// A missing name and one of only white space both leave `title` unset, so "   " removes the title,
// while "  Notes " stores "Notes". The reply carries the value as stored, not as sent.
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
  if (!retitle_session(*conn, state.profile_id, id, title)) return nullptr;
  return SessionTitle{id, title}.to_json();
}

OJson set_session_model(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  // Trimmed once here so that the stored model name and the one in the reply are the same.
  const std::string model = trim_unicode_whitespace(inv.text("model"));
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  if (!change_session_model(*conn, state.profile_id, id, model)) return nullptr;
  return SessionCurrentModel{id, model}.to_json();
}

OJson delete_session(Invocation& inv) {
  const std::int64_t id = inv.integer("id");
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  if (!delete_session_cascade(conn.get(), state.profile_id, id)) return nullptr;
  // Runs only after the cascade reports a deletion, when the session's own rows are gone and no
  // longer hold references.
  remove_unreferenced_images(conn.get());
  return id;
}

OJson generate_session_title(Invocation& inv) {
  const std::int64_t session_id = inv.integer("sessionId");
  const std::string expected = inv.text("expectedCurrentTitle");
  const std::string first_prompt = inv.text("firstPrompt");
  const std::string first_response = inv.text("firstResponse");
  // No connection is borrowed here: generate_title takes its own and releases it while the model
  // answers, and one held here would stay occupied throughout.
  auto title = generate_title(inv.state(), session_id, expected, first_prompt, first_response);
  return title ? title->to_json() : OJson(nullptr);
}

}  // namespace corvala::commands
