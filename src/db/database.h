// The database file in the user's data directory and its start-up task.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "db/pool.h"

namespace corvala::db {

// "data.sqlite" in the data directory; nothing when there is no user data directory.
std::optional<std::filesystem::path> database_path();

// Creates the data directory and an empty database file when missing, opens the pool and applies
// the embedded migrations. Throws NoDataPath, Io, DbQuery or Migration.
std::shared_ptr<Pool> init_database();

// The same steps on an explicit file (tests, benchmarks).
std::shared_ptr<Pool> init_database_at(const std::filesystem::path& file, PoolOptions options = {});

}  // namespace corvala::db
