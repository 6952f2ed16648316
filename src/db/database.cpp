#include "db/database.h"

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "db/migrations.h"
#include "errors/error.h"

namespace corvala::db {

std::optional<std::filesystem::path> database_path() {
  auto dir = paths::data_dir();
  if (!dir) return std::nullopt;
  return *dir / "data.sqlite";
}

namespace {

// The data directory and an empty database file, when missing. Throws Io.
void make_file(const std::filesystem::path& file) {
  try {
    files::make_directories(file.parent_path());
    files::create_if_missing(file);
  } catch (const files::FileError& e) {
    throw Error::io(e.kind());
  }
}

// Lookup indexes kept outside the migration set: the shipped migrations and their checksums stay
// as they are, and a database that has them stays readable by builds that never made them.
constexpr const char* kLookupIndexes =
    "CREATE INDEX IF NOT EXISTS chats_session_parent ON chats (session_id, parent_id);";

std::shared_ptr<Pool> open_and_migrate(const std::filesystem::path& file, PoolOptions options) {
  if (!is_valid_utf8(file.string())) throw Error(Error::Kind::NoDataPath);
  auto pool = Pool::open(file.string(), options);
  run_migrations(*pool, embedded_migrations());
  pool->acquire()->execute_batch(kLookupIndexes);
  return pool;
}

}  // namespace

std::shared_ptr<Pool> init_database() {
  auto file = database_path();
  if (!file) throw Error(Error::Kind::NoDataPath);
  make_file(*file);
  return open_and_migrate(*file, {});
}

std::shared_ptr<Pool> init_database_at(const std::filesystem::path& file, PoolOptions options) {
  make_file(file);
  return open_and_migrate(file, options);
}

}  // namespace corvala::db
