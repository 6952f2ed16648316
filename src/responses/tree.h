// The chat tree of a session: adding nodes, selecting among siblings, and the current branch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "models/chat.h"

namespace corvala {

class ImageBatch;

struct InsertedChat {
  std::int64_t id = 0;
  std::int64_t date_created = 0;  // Unix seconds
};

// Adds a node as the selected one among its siblings, on the caller's open transaction; each
// image reference is copied into the store through `images` (the caller reports the commit to
// it). Throws DbQuery, or the image store's error.
InsertedChat insert_chat(db::Connection& tx, std::int64_t session_id, ChatRole role, const std::string& content,
                         std::optional<std::int64_t> parent_id, bool completed, std::optional<std::int64_t> agent_id,
                         const std::optional<std::string>& model,
                         const std::optional<std::vector<std::string>>& image_refs, ImageBatch& images);

// The current branch from one level (`start_parent` absent: the roots): the selected node of that
// level that passes the filter, then at each step the child of highest priority, ending where
// that child fails the filter. Among children of equal priority the lowest id is taken. Rows in
// walk order. Throws DbQuery.
std::vector<ChatRow> current_branch(db::Connection& conn, std::int64_t session_id,
                                    std::optional<std::int64_t> start_parent,
                                    std::optional<bool> completed_filter);

// current_branch with the version list of every row, from one read of the tree.
std::vector<Chat> current_branch_with_versions(db::Connection& conn, std::int64_t session_id,
                                               std::optional<std::int64_t> start_parent);

// The same as JSON text (the array of Chat records), written straight from the rows.
std::string current_branch_json(db::Connection& conn, std::int64_t session_id,
                                std::optional<std::int64_t> start_parent);

// Gives the chat priority 1 and its siblings 0. Throws DbQuery.
void select_sibling(db::Connection& conn, std::int64_t chat_id, std::int64_t session_id);

// Inserts a copy of a chat as its selected sibling (same role, parent and agent; content unless
// overridden) with a copy of its model row (the override when given; none when it has none).
// Throws DbQuery.
std::int64_t copy_chat_as_sibling(db::Connection& tx, std::int64_t session_id, std::int64_t chat_id,
                                  const std::optional<std::string>& content_override,
                                  std::optional<bool> completed, const std::optional<std::string>& model_override);

}  // namespace corvala
