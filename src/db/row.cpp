/*
 * Turns columns of a statement's current row into typed values and refuses a value of another
 * storage class instead of letting SQLite convert it. Names are resolved to indices through a
 * small cache, then typed() checks the stored class, and the getters decide what NULL means: an
 * error for the required ones, an empty optional for the others.
 */
#include "db/row.h"

#include <sqlite3.h>

#include "errors/error.h"

namespace corvala {

namespace {

DbError::Storage storage_of(int type) {
  switch (type) {
    case SQLITE_INTEGER: return DbError::Storage::Integer;
    case SQLITE_FLOAT: return DbError::Storage::Real;
    case SQLITE_TEXT: return DbError::Storage::Text;
    case SQLITE_BLOB: return DbError::Storage::Blob;
    default: return DbError::Storage::Null;
  }
}

}  // namespace

int RowReader::index(std::string_view column) const {
  // A linear search over the names seen so far. The cache keeps views, not copies of the names.
  for (const auto& [name, idx] : indices_) {
    if (name == column) return idx;
  }
  const int idx = st_.column_index(column);
  indices_.emplace_back(column, idx);
  return idx;
}

std::optional<int> RowReader::typed(Column c, int type) const {
  // NULL is tested before the class, so it never counts as a mismatch. Text "5" read through i64()
  // throws, even though SQLite could convert it to 5.
  const int found = st_.column_type(c.index);
  if (found == SQLITE_NULL) return std::nullopt;
  if (found != type) throw Error(DbError::mismatched_type(std::string(c.name), storage_of(type), storage_of(found)));
  return c.index;
}

std::int64_t RowReader::i64(Column c) const {
  auto idx = typed(c, SQLITE_INTEGER);
  if (!idx) throw Error(DbError::unexpected_null(std::string(c.name)));
  return st_.get_i64(*idx);
}

std::optional<std::int64_t> RowReader::opt_i64(Column c) const {
  auto idx = typed(c, SQLITE_INTEGER);
  if (!idx) return std::nullopt;
  return st_.get_i64(*idx);
}

std::string RowReader::text(Column c) const { return std::string(text_view(c)); }

std::string_view RowReader::text_view(Column c) const {
  auto idx = typed(c, SQLITE_TEXT);
  if (!idx) throw Error(DbError::unexpected_null(std::string(c.name)));
  return st_.get_text_view(*idx);
}

std::optional<std::string> RowReader::opt_text(Column c) const {
  auto idx = typed(c, SQLITE_TEXT);
  if (!idx) return std::nullopt;
  return std::string(st_.get_text_view(*idx));
}

std::vector<unsigned char> RowReader::blob(Column c) const {
  auto idx = typed(c, SQLITE_BLOB);
  if (!idx) throw Error(DbError::unexpected_null(std::string(c.name)));
  return st_.get_blob(*idx);
}

bool RowReader::is_null(Column c) const { return st_.column_type(c.index) == SQLITE_NULL; }

}  // namespace corvala
