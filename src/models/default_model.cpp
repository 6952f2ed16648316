/*
 * Reads and writes the single default model of a profile; a profile without a row loads as no
 * value.
 */
#include "models/default_model.h"

#include "db/row.h"

namespace corvala {

namespace {

constexpr const char* kLoadDefaultModel = "SELECT model FROM default_models WHERE profile_id = ?1";

// ON CONFLICT needs a unique constraint on profile_id; ?2 serves both the insert and the update.
constexpr const char* kSaveDefaultModel =
    "INSERT INTO default_models (profile_id, model) VALUES (?1, ?2) "
    "ON CONFLICT (profile_id) DO UPDATE SET model = ?2";

}  // namespace

std::optional<std::string> load_default_model(db::Connection& conn, std::int64_t profile_id) {
  auto st = conn.prepare(kLoadDefaultModel);
  st.bind(1, profile_id);
  if (!st.step()) return std::nullopt;
  return RowReader(st).text("model");
}

void save_default_model(db::Connection& conn, std::int64_t profile_id, const std::string& model) {
  conn.prepare(kSaveDefaultModel).bind(1, profile_id).bind(2, model).run();
}

}  // namespace corvala
