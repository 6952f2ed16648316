// Stored system prompts per model and per session.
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

}  // namespace corvala
