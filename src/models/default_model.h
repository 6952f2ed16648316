// The profile's default model: the store of its statements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.h"

namespace corvala {

// Throws DbQuery.
std::optional<std::string> load_default_model(db::Connection& conn, std::int64_t profile_id);
void save_default_model(db::Connection& conn, std::int64_t profile_id, const std::string& model);

}  // namespace corvala
