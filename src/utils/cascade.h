// The store of the deletes of rows that own chat trees. The schema's cascades would reach every dependent row,
// but SQLite counts each level of a cascade against its trigger depth (1000), and without an
// index on `chats.parent_id` each cascaded chat delete scans the table. These deletes therefore
// collect the whole set of doomed chats first and remove it level-free, in one transaction, with
// the same outcome as the cascades.
#pragma once

#include <cstdint>

#include "db/connection.h"

namespace corvala {

// Deletes the profile's session with its chats (and every chat below them or tagged with one of
// its agents), their models, thoughts, metrics and image rows, its agents and its session system
// prompt. False when the profile has no such session (nothing changes). Must be called outside a
// transaction. Throws DbQuery.
bool delete_session_cascade(db::Connection& conn, std::int64_t profile_id, std::int64_t session_id);

// Deletes the agent with its chats, their subtrees and their dependent rows. False when there is
// no such agent. Must be called outside a transaction. Throws DbQuery.
bool delete_agent_cascade(db::Connection& conn, std::int64_t agent_id);

}  // namespace corvala
