// The chat tree of a session: adding nodes with their images, and the current branch. The
// statements are the chat store's (models/chat), which also selects among siblings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "models/chat.h"

namespace corvala {

class ImageBatch;

// Adds a node as the selected one among its siblings, on the caller's open transaction; each
// image reference is copied into the store through `images` (the caller reports the commit to
// it). Throws DbQuery, or the image store's error.
InsertedChat insert_chat(db::Connection& tx, const NewChat& chat, ImageBatch& images,
                         const std::optional<std::vector<std::string>>& image_refs = std::nullopt);

// The current branch from one level (`start_parent` absent: the roots): the selected node of that
// level that passes the filter, then at each step the child of highest priority, ending where
// that child fails the filter. Among children of equal priority the lowest id is taken. Rows in
// walk order. Throws DbQuery.
std::vector<ChatRow> current_branch(db::Connection& conn, std::int64_t session_id,
                                    std::optional<std::int64_t> start_parent, std::optional<bool> completed_filter);

// current_branch with the version list of every row, from one read of the tree.
std::vector<Chat> current_branch_with_versions(db::Connection& conn, std::int64_t session_id,
                                               std::optional<std::int64_t> start_parent);

// The same as JSON text (the array of Chat records), written straight from the rows.
std::string current_branch_json(db::Connection& conn, std::int64_t session_id,
                                std::optional<std::int64_t> start_parent);

}  // namespace corvala
