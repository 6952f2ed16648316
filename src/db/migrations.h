// Embedded, checksummed, forward-only schema migrations and their runner.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "db/pool.h"

namespace corvala::db {

struct Migration {
  std::int64_t version;
  std::string description;
  std::string sql;
  std::array<unsigned char, 48> checksum;  // SHA-384 of `sql`
};

std::string to_hex(const unsigned char* data, std::size_t size);

// The program's migrations, ascending by version.
const std::vector<Migration>& embedded_migrations();

// Brings the database to the newest schema; throws Migration on any failure
// ("Dirty", "VersionMissing", "VersionMismatch", "Execute").
void run_migrations(Pool& pool, const std::vector<Migration>& migrations);

}  // namespace corvala::db
