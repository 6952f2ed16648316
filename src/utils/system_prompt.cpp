#include "utils/system_prompt.h"

#include "base/text.h"
#include "db/row.h"

namespace corvala {

namespace {

constexpr const char* kLoadModelPrompt = R"(
    SELECT prompt
    FROM system_prompts
    WHERE profile_id = ?1 AND model = ?2;)";

constexpr const char* kLoadSessionPrompt = R"(
    SELECT content
    FROM session_system_prompts
    WHERE session_id = ?1;)";

constexpr const char* kDeleteModelPrompt = R"(
    DELETE FROM system_prompts
    WHERE profile_id = ?1 AND model = ?2;)";

constexpr const char* kUpsertModelPrompt = R"(
    INSERT INTO system_prompts (profile_id, model, prompt)
    VALUES (?1, ?2, ?3)
    ON CONFLICT (profile_id, model) DO UPDATE SET prompt = excluded.prompt
    RETURNING prompt;)";

constexpr const char* kDeleteSessionPrompt = R"(
    DELETE FROM session_system_prompts
    WHERE session_id = ?1;)";

constexpr const char* kUpsertSessionPrompt = R"(
    INSERT INTO session_system_prompts (session_id, content)
    VALUES (?1, ?2)
    ON CONFLICT (session_id)
    DO UPDATE SET content = excluded.content;)";

// The trimmed text, or none when absent or blank.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = trim_unicode_whitespace(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> first_text(db::Statement& st, std::string_view column) {
  if (!st.step()) return std::nullopt;
  return RowReader(st).opt_text(column);
}

}  // namespace

std::optional<std::string> load_model_system_prompt(db::Connection& conn, std::int64_t profile_id,
                                                    const std::string& model) {
  auto st = conn.prepare(kLoadModelPrompt);
  st.bind(1, profile_id).bind(2, model);
  return first_text(st, "prompt");
}

std::optional<std::string> load_session_system_prompt(db::Connection& conn, std::int64_t session_id) {
  auto st = conn.prepare(kLoadSessionPrompt);
  st.bind(1, session_id);
  return first_text(st, "content");
}

std::optional<std::string> save_model_system_prompt(db::Connection& conn, std::int64_t profile_id,
                                                    const std::string& model,
                                                    const std::optional<std::string>& prompt) {
  const auto text = non_blank(prompt);
  if (!text) {
    auto st = conn.prepare(kDeleteModelPrompt);
    st.bind(1, profile_id).bind(2, model);
    st.run();
    return std::nullopt;
  }
  auto st = conn.prepare(kUpsertModelPrompt);
  st.bind(1, profile_id).bind(2, model).bind(3, *text);
  return first_text(st, "prompt");
}

void save_session_system_prompt(db::Connection& conn, std::int64_t session_id, const std::optional<std::string>& text) {
  const auto trimmed = non_blank(text);
  if (!trimmed) {
    auto st = conn.prepare(kDeleteSessionPrompt);
    st.bind(1, session_id);
    st.run();
    return;
  }
  auto st = conn.prepare(kUpsertSessionPrompt);
  st.bind(1, session_id).bind(2, *trimmed);
  st.run();
}

}  // namespace corvala
