// Generated session titles: the request to the model, the cleaning of its reply and the guarded
// store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/sessions.h"

namespace corvala {

struct AppState;

// The system prompt of a title request when the settings give none.
inline constexpr std::string_view kDefaultTitlePrompt =
    "Generate a concise 2-5 word title for this conversation. Return only the title text.";

// The user message of a title request.
std::string title_request_text(std::string_view first_prompt, std::string_view first_response);

// One line of at most 80 bytes without surrounding quotes or white space; none when empty.
std::optional<std::string> sanitize_title(std::string_view text);

// Asks the title model for a title of the first exchange and stores it while the session still
// has `expected_title`. None whenever nothing was stored for a reason other than a failure.
// Throws NotExists (no such session), DbQuery, Api.
std::optional<SessionTitle> generate_title(AppState& state, std::int64_t session_id, const std::string& expected_title,
                                           const std::string& first_prompt, const std::string& first_response);

}  // namespace corvala
