// Stored system prompts per model and per session: the store of their statements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.h"

namespace corvala {

// Throws DbQuery.
std::optional<std::string> load_model_system_prompt(db::Connection& conn, std::int64_t profile_id,
                                                    const std::string& model);
std::optional<std::string> load_session_system_prompt(db::Connection& conn, std::int64_t session_id);

// Stores the trimmed prompt for the model (untrimmed, compared exactly), or deletes the stored one
// when the prompt is absent or blank. Gives the stored text, none after a delete. Throws DbQuery.
std::optional<std::string> save_model_system_prompt(db::Connection& conn, std::int64_t profile_id,
                                                    const std::string& model, const std::optional<std::string>& prompt);
// Stores the trimmed prompt of the session, or deletes it when absent or blank. Throws DbQuery
// (also for text for a session that does not exist).
void save_session_system_prompt(db::Connection& conn, std::int64_t session_id, const std::optional<std::string>& text);

}  // namespace corvala
