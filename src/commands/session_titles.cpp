/*
 * Produces a title for a session from its first exchange and stores it if nobody has changed the
 * title meanwhile. generate_title loads the session, checks that it qualifies, asks the model
 * without streaming, cleans the reply with sanitize_title and writes it through a guarded update.
 * The title is compared both before the request and in the update, because the model's answer
 * takes time in which the user may rename the session.
 */
#include "commands/session_titles.h"

#include "app_state/app_state.h"
#include "base/text.h"
#include "errors/error.h"
#include "ollama/chat.h"

namespace corvala {

namespace {

constexpr std::size_t kMaxTitleBytes = 80;

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// The returned view points into `storage`, which must outlive it. An unset value and one of only
// white space both give an empty view.
std::string_view non_empty_trimmed(const std::optional<std::string>& v, std::string& storage) {
  if (!v) return {};
  storage = trim_unicode_whitespace(*v);
  return storage;
}

}  // namespace

std::optional<std::string> sanitize_title(std::string_view text) {
  std::string one_line(text);
  for (char& c : one_line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::string t = trim_unicode_whitespace(one_line);
  std::size_t begin = 0, end = t.size();
  while (begin < end && is_quote(t[begin])) ++begin;
  while (end > begin && is_quote(t[end - 1])) --end;
  // Trimmed again because removing quotes can expose inner white space: "\" Trip plan \"" ends up
  // as "Trip plan".
  t = trim_unicode_whitespace(std::string_view(t).substr(begin, end - begin));
  if (t.empty()) return std::nullopt;

  std::string joined;
  for (std::string_view piece : split_unicode_whitespace(t)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  if (joined.size() > kMaxTitleBytes) {
    // Steps back over UTF-8 continuation bytes so that no character is split. If a three-byte
    // character fills bytes 79 to 81, byte 80 is a continuation and byte 79 a lead byte, so the
    // cut falls at 79. Index 80 exists, as the text is longer than that.
    std::size_t cut = kMaxTitleBytes;
    while (cut > 0 && (static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80) --cut;
    joined = trim_unicode_whitespace(std::string_view(joined).substr(0, cut));
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

std::string title_request_text(std::string_view first_prompt, std::string_view first_response) {
  std::string out = "Create a short title for this conversation.\n\nUser prompt:\n";
  out += trim_unicode_whitespace(first_prompt);
  out += "\n\nAssistant response:\n";
  out += trim_unicode_whitespace(first_response);
  return out;
}

std::optional<SessionTitle> generate_title(AppState& state, std::int64_t session_id, const std::string& expected_title,
                                           const std::string& first_prompt, const std::string& first_response) {
  // No connection is held while the model answers: read, release, ask, then take one again.
  std::optional<Session> session;
  {
    auto conn = state.pool->acquire();
    session = load_session(conn.get(), state.profile_id, session_id);
  }
  if (!session) throw Error(Error::Kind::NotExists);
  if (session->mode != "normal") return std::nullopt;
  // An early exit that saves a model call; the update below decides again.
  if (trim_unicode_whitespace(session->title.value_or("")) != trim_unicode_whitespace(expected_title)) {
    return std::nullopt;
  }

  // A private copy, so a settings change during the request has no effect on it; `tg` refers into
  // this copy.
  const Settings settings = state.settings.copy();
  const TitleGenerationSettings& tg = settings.title_generation;
  if (!tg.enabled) return std::nullopt;

  std::string model_storage, prompt_storage;
  const std::string_view model = non_empty_trimmed(tg.model, model_storage);
  const std::string_view system_prompt = non_empty_trimmed(tg.system_prompt, prompt_storage);

  ChatCall call;
  call.model = model.empty() ? session->current_model : std::string(model);
  call.messages.push_back(ChatTurn{"system", std::string(system_prompt.empty() ? kDefaultTitlePrompt : system_prompt),
                                   std::nullopt, std::nullopt, std::nullopt});
  call.messages.push_back(
      ChatTurn{"user", title_request_text(first_prompt, first_response), std::nullopt, std::nullopt, std::nullopt});
  call.stream = false;

  const ChatChunk reply = state.ollama_client.chat(call);
  if (!reply.message) return std::nullopt;
  std::optional<std::string> title = sanitize_title(reply.message->content);
  if (!title) return std::nullopt;

  auto conn = state.pool->acquire();
  // False means the guarded update stored nothing, so no title is reported.
  if (!retitle_session_if_unchanged(*conn, state.profile_id, session->id, SessionMode::Normal, *title,
                                    expected_title)) {
    return std::nullopt;
  }
  return SessionTitle{session->id, std::move(title)};
}

}  // namespace corvala
