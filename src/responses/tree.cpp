#include "responses/tree.h"

#include "errors/error.h"
#include "image/store.h"

namespace corvala {

InsertedChat insert_chat(db::Connection& tx, std::int64_t session_id, ChatRole role, const std::string& content,
                         std::optional<std::int64_t> parent_id, bool completed, std::optional<std::int64_t> agent_id,
                         const std::optional<std::string>& model,
                         const std::optional<std::vector<std::string>>& image_refs, ImageBatch& images) {
  tx.prepare("UPDATE chats SET priority = 0 WHERE session_id = ?1 AND parent_id IS ?2")
      .bind(1, session_id)
      .bind(2, parent_id)
      .run();

  InsertedChat out;
  {
    auto st = tx.prepare(
        "INSERT INTO chats (session_id, role, content, parent_id, completed, priority, agent_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6) RETURNING id, date_created");
    st.bind(1, session_id)
        .bind(2, chat_role_text(role))
        .bind(3, content)
        .bind(4, parent_id)
        .bind(5, completed ? 1 : 0)
        .bind(6, agent_id);
    if (!st.step()) throw Error::db("RowNotFound");
    out.id = st.get_i64(0);
    out.date_created = st.get_i64(1);
    while (st.step()) {
    }
  }

  if (model) {
    tx.prepare("INSERT INTO chat_models (chat_id, model) VALUES (?1, ?2)").bind(1, out.id).bind(2, *model).run();
  }

  if (image_refs) {
    static constexpr std::string_view kClipboard = "clipboard:";
    for (const auto& ref : *image_refs) {
      const bool pasted = ref.compare(0, kClipboard.size(), kClipboard) == 0;
      const std::string origin = pasted ? std::string("Clipboard") : ref;
      const std::string stored = images.store(ref);
      tx.prepare("INSERT INTO prompt_images (chat_id, origin, path) VALUES (?1, ?2, ?3)")
          .bind(1, out.id)
          .bind(2, origin)
          .bind(3, stored)
          .run();
    }
  }
  return out;
}

namespace {

// One pass over the session's chats (the table has no index on parent_id), the best child of
// every parent picked with a window, and the walk joined back to the view in walk order. The
// depth bound keeps a corrupt tree from looping.
constexpr const char* kCurrentBranch =
    "WITH RECURSIVE "
    "sc(id, parent_id, priority, date_created, completed) AS MATERIALIZED ("
    "  SELECT id, parent_id, priority, date_created, completed FROM chats WHERE session_id = ?1), "
    "best(parent_id, id, completed) AS MATERIALIZED ("
    "  SELECT parent_id, id, completed FROM ("
    "    SELECT id, parent_id, completed,"
    "           row_number() OVER (PARTITION BY parent_id ORDER BY priority DESC, id) AS rn"
    "    FROM sc WHERE parent_id IS NOT NULL) WHERE rn = 1), "
    "walk(id, depth) AS ("
    "  SELECT * FROM (SELECT id, 0 FROM sc WHERE parent_id IS ?2 AND (?3 IS NULL OR completed = ?3)"
    "                 ORDER BY priority DESC, date_created LIMIT 1) "
    "  UNION ALL "
    "  SELECT b.id, walk.depth + 1 FROM walk JOIN best b ON b.parent_id = walk.id"
    "  WHERE (?3 IS NULL OR b.completed = ?3) AND walk.depth < (SELECT COUNT(*) FROM sc)) "
    "SELECT v.id, v.session_id, v.role, v.content, v.image_count, v.completed, v.date_created, v.date_edited,"
    "       v.model, v.parent_id, v.thoughts, v.thought_for, v.total_duration, v.load_duration,"
    "       v.prompt_eval_count, v.prompt_eval_duration, v.eval_count, v.eval_duration, v.agent_id "
    "FROM walk JOIN v_complete_chats v ON v.id = walk.id ORDER BY walk.depth";

}  // namespace

std::vector<ChatRow> current_branch(db::Connection& conn, std::int64_t session_id,
                                    std::optional<std::int64_t> start_parent,
                                    std::optional<bool> completed_filter) {
  auto st = conn.prepare(kCurrentBranch);
  st.bind(1, session_id).bind(2, start_parent);
  if (completed_filter) {
    st.bind(3, *completed_filter ? 1 : 0);
  } else {
    st.bind(3, nullptr);
  }
  std::vector<ChatRow> rows;
  std::optional<ChatRowReader> reader;
  while (st.step()) {
    if (!reader) reader.emplace(st);
    rows.push_back(reader->read(st));
  }
  return rows;
}

void select_sibling(db::Connection& conn, std::int64_t chat_id, std::int64_t session_id) {
  conn.prepare(
          "UPDATE chats SET priority = CASE WHEN id = ?1 THEN 1 ELSE 0 END "
          "WHERE session_id = ?2 AND parent_id IS (SELECT parent_id FROM chats WHERE id = ?1)")
      .bind(1, chat_id)
      .bind(2, session_id)
      .run();
}

std::int64_t copy_chat_as_sibling(db::Connection& tx, std::int64_t session_id, std::int64_t chat_id,
                                  const std::optional<std::string>& content_override,
                                  std::optional<bool> completed, const std::optional<std::string>& model_override) {
  tx.prepare(
        "UPDATE chats SET priority = 0 WHERE session_id = ?1 "
        "AND parent_id IS (SELECT parent_id FROM chats WHERE id = ?2 AND session_id = ?1) "
        "AND EXISTS (SELECT 1 FROM chats WHERE id = ?2 AND session_id = ?1)")
      .bind(1, session_id)
      .bind(2, chat_id)
      .run();
  std::int64_t id = 0;
  {
    auto st = tx.prepare(
        "INSERT INTO chats (session_id, role, content, parent_id, completed, priority, agent_id) "
        "SELECT session_id, role, IFNULL(?3, content), parent_id, ?4, 1, agent_id FROM chats "
        "WHERE session_id = ?1 AND id = ?2 RETURNING id");
    st.bind(1, session_id).bind(2, chat_id).bind(3, content_override).bind(4, completed.value_or(true) ? 1 : 0);
    if (!st.step()) throw Error::db("RowNotFound");
    id = st.get_i64(0);
    while (st.step()) {
    }
  }
  tx.prepare("INSERT INTO chat_models (chat_id, model) SELECT ?1, IFNULL(?3, model) FROM chat_models WHERE chat_id = ?2")
      .bind(1, id)
      .bind(2, chat_id)
      .bind(3, model_override)
      .run();
  return id;
}

}  // namespace corvala
