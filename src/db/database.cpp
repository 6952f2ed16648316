#include "db/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "db/migrations.h"
#include "errors/error.h"
#include "utils/text.h"
#include "utils/paths.h"

namespace corvala::db {

std::optional<std::filesystem::path> database_path() {
  auto dir = paths::data_dir();
  if (!dir) return std::nullopt;
  return *dir / "data.sqlite";
}

namespace {

void create_file_if_missing(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno == EEXIST) return;
  throw Error::io_errno(errno);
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
  auto dir = paths::data_dir();
  if (!dir) throw Error(Error::Kind::NoDataPath);
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) throw Error::io(io_kind_from_error_code(ec));
  auto file = database_path();
  if (!file) throw Error(Error::Kind::NoDataPath);
  create_file_if_missing(*file);
  file = database_path();
  if (!file) throw Error(Error::Kind::NoDataPath);
  return open_and_migrate(*file, {});
}

std::shared_ptr<Pool> init_database_at(const std::filesystem::path& file, PoolOptions options) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) throw Error::io(io_kind_from_error_code(ec));
  create_file_if_missing(file);
  return open_and_migrate(file, options);
}

}  // namespace corvala::db
