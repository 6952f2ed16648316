#include "responses/tree.h"

#include <algorithm>
#include <unordered_map>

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
    if (!st.step()) throw Error(DbError::of(DbError::Kind::RowNotFound));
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

// The shape of one session's tree, read in one pass over the session's rows (an index range on
// chats (session_id, parent_id)); one pass serves the whole walk.
struct TreeIndex {
  struct Node {
    std::int64_t id;
    std::optional<std::int64_t> parent;
    std::int64_t priority;
    std::int64_t date_created;
    bool completed;
  };
  std::vector<Node> nodes;  // ascending id
  std::unordered_map<std::int64_t, std::size_t> best_child;  // parent id -> index of its highest child
};

TreeIndex read_tree(db::Connection& conn, std::int64_t session_id) {
  TreeIndex t;
  auto st = conn.prepare(
      "SELECT id, parent_id, priority, date_created, completed FROM chats WHERE session_id = ?1");
  st.bind(1, session_id);
  while (st.step()) {
    t.nodes.push_back({st.get_i64(0), st.get_opt_i64(1), st.get_i64(2), st.get_i64(3), st.get_i64(4) != 0});
  }
  // In index order; sorting here is cheaper than a sorter in the statement.
  std::sort(t.nodes.begin(), t.nodes.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  for (std::size_t i = 0; i < t.nodes.size(); ++i) {
    const auto& n = t.nodes[i];
    if (!n.parent) continue;
    auto [it, fresh] = t.best_child.try_emplace(*n.parent, i);
    // Highest priority wins; among equals the lowest id (the first seen) stays.
    if (!fresh && n.priority > t.nodes[it->second].priority) it->second = i;
  }
  return t;
}

// The ids of the walk: the selected node of the start level that passes the filter (highest
// priority, then earliest creation), then the highest child of each node while it passes.
std::vector<std::int64_t> walk(const TreeIndex& t, std::optional<std::int64_t> start_parent,
                               std::optional<bool> filter) {
  std::vector<std::int64_t> out;
  const TreeIndex::Node* cur = nullptr;
  for (const auto& n : t.nodes) {
    if (n.parent != start_parent) continue;
    if (filter && n.completed != *filter) continue;
    if (!cur || n.priority > cur->priority || (n.priority == cur->priority && n.date_created < cur->date_created)) {
      cur = &n;
    }
  }
  while (cur && out.size() <= t.nodes.size()) {
    out.push_back(cur->id);
    auto it = t.best_child.find(cur->id);
    if (it == t.best_child.end()) break;
    cur = &t.nodes[it->second];
    if (filter && cur->completed != *filter) break;
  }
  return out;
}

// The view rows of the given chats, in the given order.
db::Statement rows_statement(db::Connection& conn, const std::vector<std::int64_t>& ids) {
  std::string list = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) list += ',';
    list += std::to_string(ids[i]);
  }
  list += ']';
  auto st = conn.prepare(
      "SELECT v.id, v.session_id, v.role, v.content, v.image_count, v.completed, v.date_created, v.date_edited,"
      " v.model, v.parent_id, v.thoughts, v.thought_for, v.total_duration, v.load_duration,"
      " v.prompt_eval_count, v.prompt_eval_duration, v.eval_count, v.eval_duration, v.agent_id "
      "FROM json_each(?1) AS j JOIN v_complete_chats AS v ON v.id = j.value ORDER BY j.key");
  st.bind(1, list);
  return st;
}

std::vector<ChatRow> read_rows(db::Connection& conn, const std::vector<std::int64_t>& ids) {
  std::vector<ChatRow> rows;
  if (ids.empty()) return rows;
  auto st = rows_statement(conn, ids);
  rows.reserve(ids.size());
  std::optional<ChatRowReader> reader;
  while (st.step()) {
    if (!reader) reader.emplace(st);
    rows.push_back(reader->read(st));
  }
  return rows;
}

// The version list of each walked chat: the ids of every chat with its parent, ascending (the
// roots of the session for a root).
std::unordered_map<std::int64_t, std::vector<std::int64_t>> version_lists(const TreeIndex& t,
                                                                         const std::vector<std::int64_t>& walked,
                                                                         std::vector<std::int64_t>& roots) {
  std::unordered_map<std::int64_t, std::optional<std::int64_t>> parent_of;
  parent_of.reserve(t.nodes.size());
  for (const auto& n : t.nodes) parent_of.emplace(n.id, n.parent);
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> children;
  children.reserve(walked.size());
  for (const auto id : walked) {
    if (auto p = parent_of[id]) children.try_emplace(*p);
  }
  for (const auto& n : t.nodes) {
    if (!n.parent) {
      roots.push_back(n.id);
    } else if (auto it = children.find(*n.parent); it != children.end()) {
      it->second.push_back(n.id);
    }
  }
  return children;
}

}  // namespace

std::vector<ChatRow> current_branch(db::Connection& conn, std::int64_t session_id,
                                    std::optional<std::int64_t> start_parent,
                                    std::optional<bool> completed_filter) {
  const TreeIndex t = read_tree(conn, session_id);
  return read_rows(conn, walk(t, start_parent, completed_filter));
}

std::vector<Chat> current_branch_with_versions(db::Connection& conn, std::int64_t session_id,
                                               std::optional<std::int64_t> start_parent) {
  const TreeIndex t = read_tree(conn, session_id);
  const auto walked = walk(t, start_parent, std::nullopt);
  std::vector<std::int64_t> roots;
  const auto children = version_lists(t, walked, roots);
  auto rows = read_rows(conn, walked);
  std::vector<Chat> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    Chat c;
    if (r.parent_id) {
      if (auto it = children.find(*r.parent_id); it != children.end()) c.versions = it->second;
    } else if (!roots.empty()) {
      c.versions = roots;
    }
    c.row = std::move(r);
    out.push_back(std::move(c));
  }
  return out;
}

std::string current_branch_json(db::Connection& conn, std::int64_t session_id,
                                std::optional<std::int64_t> start_parent) {
  const TreeIndex t = read_tree(conn, session_id);
  const auto walked = walk(t, start_parent, std::nullopt);
  std::vector<std::int64_t> roots;
  const auto children = version_lists(t, walked, roots);
  std::string out = "[";
  if (walked.empty()) return out + "]";
  auto st = rows_statement(conn, walked);
  std::optional<ChatRowReader> reader;
  bool first = true;
  while (st.step()) {
    if (!reader) {
      reader.emplace(st);
      out.reserve(walked.size() * 600);
    }
    if (!first) out.push_back(',');
    first = false;
    const std::vector<std::int64_t>* versions = nullptr;
    if (st.is_null(9)) {
      if (!roots.empty()) versions = &roots;
    } else if (auto it = children.find(st.get_i64(9)); it != children.end()) {
      versions = &it->second;
    }
    reader->write_json(out, st, versions);
  }
  out.push_back(']');
  return out;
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
    if (!st.step()) throw Error(DbError::of(DbError::Kind::RowNotFound));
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
