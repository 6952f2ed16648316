/*
 * Deletes a session or an agent together with its chat trees. Both entry points follow one
 * sequence: switch foreign keys off, open a transaction, delete the owning row, collect the ids of
 * the doomed chats in memory, delete by that id list table by table, and commit. With enforcement
 * off, SQLite cascades nothing, so each dependent table has to be named here.
 */
#include "utils/cascade.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/row.h"
#include "errors/error.h"

namespace corvala {

namespace {

// Foreign keys off for the life of the guard. The pragma only takes effect outside a
// transaction, so the guard must outlive the transaction it wraps.
class ForeignKeysOff {
 public:
  explicit ForeignKeysOff(db::Connection& conn) : conn_(conn) {
    if (conn_.in_transaction()) throw Error(DbError::of(DbError::Kind::InsideTransaction));
    conn_.execute_batch("PRAGMA foreign_keys = OFF;");
  }
  ~ForeignKeysOff() {
    // An exception leaving a destructor would end the process.
    try {
      conn_.execute_batch("PRAGMA foreign_keys = ON;");
    } catch (...) {}
  }
  ForeignKeysOff(const ForeignKeysOff&) = delete;
  ForeignKeysOff& operator=(const ForeignKeysOff&) = delete;

 private:
  db::Connection& conn_;
};

// One scan of `chats`: the ids that `seed_sql` marks (its column `doomed`), then everything
// below them through `parent_id`, as a JSON array text for json_each.
std::string doomed_chats(db::Connection& conn, const char* seed_sql, std::int64_t key) {
  std::vector<std::pair<std::int64_t, std::int64_t>> edges;  // (parent, child)
  std::vector<std::int64_t> doomed;
  {
    auto st = conn.prepare(seed_sql);
    st.bind(1, key);
    const RowReader row(st);
    const auto id_col = row.column("id"), parent_col = row.column("parent_id"), doomed_col = row.column("doomed");
    while (st.step()) {
      const std::int64_t id = row.i64(id_col);
      if (auto parent = row.opt_i64(parent_col)) edges.emplace_back(*parent, id);
      if (row.opt_i64(doomed_col).value_or(0) != 0) doomed.push_back(id);  // NULL: not doomed
    }
  }
  // Sorting puts the children of one parent next to each other, so each lookup below is a binary
  // search.
  std::sort(edges.begin(), edges.end());
  // Breadth-first below the seeds; `seen` keeps a cycle of parent links from looping.
  std::unordered_set<std::int64_t> seen(doomed.begin(), doomed.end());
  // The list is both queue and result, and its size is read again on each pass. With edges (1,2),
  // (1,5), (2,7) and seed 1 it grows to 1, 2, 5, 7.
  for (std::size_t i = 0; i < doomed.size(); ++i) {
    const std::int64_t parent = doomed[i];
    // INT64_MIN is the smallest possible child, so the search lands on the parent's first edge.
    auto it = std::lower_bound(edges.begin(), edges.end(), std::make_pair(parent, INT64_MIN));
    for (; it != edges.end() && it->first == parent; ++it) {
      if (seen.insert(it->second).second) doomed.push_back(it->second);
    }
  }
  std::sort(doomed.begin(), doomed.end());
  // With no doomed chats this stays an empty array, and the deletes then match no rows.
  std::string json = "[";
  for (std::size_t i = 0; i < doomed.size(); ++i) {
    if (i) json += ',';
    json += std::to_string(doomed[i]);
  }
  json += ']';
  return json;
}

// Removes the dependent rows first and the chats last. A new table that refers to chats needs its
// own statement here.
void delete_chats(db::Connection& conn, const std::string& ids) {
  static const char* const kDeletes[] = {
      "DELETE FROM chat_models WHERE chat_id IN (SELECT value FROM json_each(?1))",
      "DELETE FROM cot_thoughts WHERE chat_id IN (SELECT value FROM json_each(?1))",
      "DELETE FROM chat_metrics WHERE chat_id IN (SELECT value FROM json_each(?1))",
      "DELETE FROM prompt_images WHERE chat_id IN (SELECT value FROM json_each(?1))",
      "DELETE FROM chats WHERE id IN (SELECT value FROM json_each(?1))",
  };
  for (const char* sql : kDeletes) {
    auto st = conn.prepare(sql);
    st.bind(1, ids);
    st.run();
  }
}

}  // namespace

bool delete_session_cascade(db::Connection& conn, std::int64_t profile_id, std::int64_t session_id) {
  ForeignKeysOff fk_off(conn);
  // Declared after the guard and so destroyed before it: the transaction object is gone when the
  // guard switches foreign keys on again.
  db::Transaction tx(conn);
  {
    auto st = conn.prepare("DELETE FROM sessions WHERE id = ?1 AND profile_id = ?2");
    st.bind(1, session_id).bind(2, profile_id);
    st.run();
    // A session of another profile also ends here, before its chats are looked at.
    if (st.changes() == 0) return false;
  }
  // The seed query reads the session's agents, so it must run before they are deleted below.
  const std::string ids =
      doomed_chats(conn,
                   "SELECT id, parent_id, session_id = ?1"
                   " OR agent_id IN (SELECT id FROM agents WHERE session_id = ?1) AS doomed FROM chats",
                   session_id);
  delete_chats(conn, ids);
  for (const char* sql :
       {"DELETE FROM agents WHERE session_id = ?1", "DELETE FROM session_system_prompts WHERE session_id = ?1"}) {
    auto st = conn.prepare(sql);
    st.bind(1, session_id);
    st.run();
  }
  tx.commit();
  return true;
}

bool delete_agent_cascade(db::Connection& conn, std::int64_t agent_id) {
  ForeignKeysOff fk_off(conn);
  db::Transaction tx(conn);
  {
    auto st = conn.prepare("DELETE FROM agents WHERE id = ?1");
    st.bind(1, agent_id);
    st.run();
    if (st.changes() == 0) return false;
  }
  // IS gives 0 rather than NULL for a chat without an agent.
  const std::string ids = doomed_chats(conn, "SELECT id, parent_id, agent_id IS ?1 AS doomed FROM chats", agent_id);
  delete_chats(conn, ids);
  tx.commit();
  return true;
}

}  // namespace corvala
