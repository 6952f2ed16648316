#include "responses/tree.h"

#include <algorithm>
#include <unordered_map>

#include "image/store.h"

namespace corvala {

InsertedChat insert_chat(db::Connection& tx, const NewChat& chat, ImageBatch& images,
                         const std::optional<std::vector<std::string>>& image_refs) {
  const InsertedChat out = insert_chat_row(tx, chat);
  if (image_refs) {
    static constexpr std::string_view kClipboard = "clipboard:";
    for (const auto& ref : *image_refs) {
      const bool pasted = ref.compare(0, kClipboard.size(), kClipboard) == 0;
      const std::string origin = pasted ? std::string("Clipboard") : ref;
      insert_prompt_image(tx, out.id, origin, images.store(ref));
    }
  }
  return out;
}

namespace {

// The shape of one session's tree, read in one pass over the session's rows (an index range on
// chats (session_id, parent_id)); one pass serves the whole walk.
struct TreeIndex {
  using Node = ChatNode;
  std::vector<Node> nodes;                                   // ascending id
  std::unordered_map<std::int64_t, std::size_t> best_child;  // parent id -> index of its highest child
};

TreeIndex read_tree(db::Connection& conn, std::int64_t session_id) {
  TreeIndex t;
  t.nodes = load_chat_nodes(conn, session_id);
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
std::vector<ChatRow> read_rows(db::Connection& conn, const std::vector<std::int64_t>& ids) {
  std::vector<ChatRow> rows;
  rows.reserve(ids.size());
  for_each_chat_row(conn, ids, [&](const ChatRowReader& row) { rows.push_back(row.read()); });
  return rows;
}

// The version list of each walked chat: the ids of every chat with its parent, ascending (the
// roots of the session for a root).
std::unordered_map<std::int64_t, std::vector<std::int64_t>> version_lists(const TreeIndex& t,
                                                                          const std::vector<std::int64_t>& walked,
                                                                          std::vector<std::int64_t>& roots) {
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> children;
  children.reserve(walked.size());
  for (const auto id : walked) {
    // The nodes are in ascending id order.
    const auto it = std::lower_bound(t.nodes.begin(), t.nodes.end(), id,
                                     [](const TreeIndex::Node& n, std::int64_t v) { return n.id < v; });
    if (it != t.nodes.end() && it->id == id && it->parent) children.try_emplace(*it->parent);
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
                                    std::optional<std::int64_t> start_parent, std::optional<bool> completed_filter) {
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
  // Room for a typical chat; pages of a large reservation that stay unused are never touched.
  out.reserve(walked.size() * 1024);
  bool first = true;
  for_each_chat_row(conn, walked, [&](const ChatRowReader& row) {
    if (!first) out.push_back(',');
    first = false;
    const std::vector<std::int64_t>* versions = nullptr;
    if (const auto parent = row.parent_id()) {
      if (auto it = children.find(*parent); it != children.end()) versions = &it->second;
    } else if (!roots.empty()) {
      versions = &roots;
    }
    row.write_json(out, versions);
  });
  out.push_back(']');
  return out;
}

}  // namespace corvala
