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
// as they are, and a database that has them stays readable by builds that never made them. The
// tree index carries what a walk of the tree reads, so the walk never visits the table; one with
// fewer columns (made by an earlier build) is made anew.
struct LookupIndex {
  const char* name;
  const char* table;
  const char* columns;
  std::int64_t column_count;
};

constexpr LookupIndex kLookupIndexes[] = {
    {"chats_session_parent", "chats", "session_id, parent_id, priority, date_created, completed", 5},
    {"prompt_images_chat", "prompt_images", "chat_id", 1},
};

void make_lookup_indexes(Connection& c) {
  for (const auto& index : kLookupIndexes) {
    std::int64_t columns = 0;
    {
      auto st = c.prepare("SELECT COUNT(*) FROM pragma_index_info(?1)");
      st.bind(1, index.name);
      if (st.step()) columns = st.get_i64(0);
    }
    if (columns == index.column_count) continue;
    const std::string name = index.name;
    if (columns > 0) c.execute_batch("DROP INDEX " + name + ";");
    c.execute_batch("CREATE INDEX IF NOT EXISTS " + name + " ON " + index.table + " (" + index.columns + ");");
  }
}

std::shared_ptr<Pool> open_and_migrate(const std::filesystem::path& file, PoolOptions options) {
  if (!is_valid_utf8(file.string())) throw Error(Error::Kind::NoDataPath);
  auto pool = Pool::open(file.string(), options);
  run_migrations(*pool, embedded_migrations());
  make_lookup_indexes(*pool->acquire());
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
