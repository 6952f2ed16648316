// Chat nodes: the role, the row of v_complete_chats, the record the interface receives, and the
// store of their statements.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/row.h"
#include "json/json.h"

namespace corvala {

enum class ChatRole { System, User, Assistant, Tool };

const char* chat_role_text(ChatRole r);
// Exactly one of the four words; anything else is no role.
std::optional<ChatRole> chat_role_from_text(std::string_view text);

// One row of v_complete_chats.
struct ChatRow {
  std::int64_t id = 0;
  std::int64_t session_id = 0;
  std::string role;
  std::string content;
  std::optional<std::int32_t> image_count;
  bool completed = true;
  std::int64_t date_created = 0;  // Unix seconds
  std::optional<std::int64_t> date_edited;
  std::optional<std::string> model;
  std::optional<std::int64_t> parent_id;
  std::optional<std::string> thoughts;
  std::optional<std::int64_t> thought_for;
  std::optional<std::int64_t> total_duration;
  std::optional<std::int64_t> load_duration;
  std::optional<std::int64_t> prompt_eval_count;
  std::optional<std::int64_t> prompt_eval_duration;
  std::optional<std::int64_t> eval_count;
  std::optional<std::int64_t> eval_duration;
  std::optional<std::int64_t> agent_id;
};

// Reads the fields of a v_complete_chats row by column name; the columns are looked up once per
// statement, so one reader serves every row of it.
class ChatRowReader {
 public:
  // Throws DbQuery (ColumnNotFound) when the statement lacks a column.
  explicit ChatRowReader(const db::Statement& stmt);
  // The current row. Throws DbQuery when a value does not fit its field.
  ChatRow read() const;
  std::optional<std::int64_t> parent_id() const { return row_.opt_i64(parent_id_); }
  // Appends the current row as the JSON text of a Chat with these versions, byte for byte what
  // Chat::to_json().dump() gives, without building either. Throws as read() and as the JSON
  // library does for text that is not UTF-8.
  void write_json(std::string& out, const std::vector<std::int64_t>* versions) const;

 private:
  std::int32_t image_count(std::int64_t n) const;

  RowReader row_;
  RowReader::Column id_, session_id_, role_, content_, image_count_, completed_, date_created_, date_edited_, model_,
      parent_id_, thoughts_, thought_for_, total_duration_, load_duration_, prompt_eval_count_, prompt_eval_duration_,
      eval_count_, eval_duration_, agent_id_;
};

// A node as the interface sees it: the row and the ids of its sibling versions.
struct Chat {
  ChatRow row;
  std::optional<std::vector<std::int64_t>> versions;

  OJson to_json() const;
};

// Turns branch rows into Chat records with their version lists (the ids of every chat of the
// session that shares the row's parent, ascending). One statement; none for an empty list.
// Throws DbQuery.
std::vector<Chat> attach_versions(db::Connection& conn, std::vector<ChatRow> rows);

OJson chats_to_json(const std::vector<Chat>& chats);

// ---- The store of chats with their model, thinking and figures. Every function throws DbQuery.

struct InsertedChat {
  std::int64_t id = 0;
  std::int64_t date_created = 0;  // Unix seconds
};

// A chat to add: its place in the tree and what it holds.
struct NewChat {
  std::int64_t session_id = 0;
  ChatRole role = ChatRole::User;
  std::string_view content;
  std::optional<std::int64_t> parent_id;  // absent: a root
  bool completed = true;
  std::optional<std::int64_t> agent_id;
  std::optional<std::string> model;
};

// Adds a chat as the selected one among its siblings (they lose their priority), with its model
// row when a model is given; on the caller's open transaction.
InsertedChat insert_chat_row(db::Connection& tx, const NewChat& chat);

// A copy of a chat of the session, to add as its sibling.
struct ChatCopy {
  std::int64_t session_id = 0;
  std::int64_t chat_id = 0;
  std::optional<std::string> content;  // absent: the chat's own
  bool completed = true;
  std::optional<std::string> model;  // absent: the chat's own
};

// Inserts the copy as the selected sibling (same role, parent and agent) with a copy of the
// chat's model row (none when it has none, whatever the copy's model). Throws DbQuery
// (RowNotFound) when the session has no such chat.
std::int64_t copy_chat_as_sibling(db::Connection& tx, const ChatCopy& copy);

// Gives the chat priority 1 and its siblings 0.
void select_sibling(db::Connection& conn, std::int64_t chat_id, std::int64_t session_id);

// The shape of one node of a session's tree.
struct ChatNode {
  std::int64_t id;
  std::optional<std::int64_t> parent;
  std::int64_t priority;
  std::int64_t date_created;
  bool completed;
};
// Every node of the session, in no particular order.
std::vector<ChatNode> load_chat_nodes(db::Connection& conn, std::int64_t session_id);

// Hands the v_complete_chats rows of the given chats to `each`, in the order of `ids`; the reader
// stands on the row while `each` runs.
void for_each_chat_row(db::Connection& conn, const std::vector<std::int64_t>& ids,
                       const std::function<void(const ChatRowReader&)>& each);

// True when the chat is one of the session's.
bool chat_in_session(db::Connection& conn, std::int64_t chat_id, std::int64_t session_id);

// Where a chat of the profile is: its session and its parent.
struct ChatPlace {
  std::int64_t chat_id = 0;
  std::int64_t session_id = 0;
  std::optional<std::int64_t> parent_id;
};
std::optional<ChatPlace> locate_chat(db::Connection& conn, std::int64_t profile_id, std::int64_t chat_id);

// The stored role text of the session's chat.
std::optional<std::string> load_chat_role(db::Connection& conn, std::int64_t chat_id, std::int64_t session_id);

// The model (required) and agent of the first child of a chat of the session.
struct ChatAuthor {
  std::string model;
  std::optional<std::int64_t> agent_id;
};
std::optional<ChatAuthor> first_child_author(db::Connection& conn, std::int64_t parent_id, std::int64_t session_id);

// An answer's figures as stored.
struct StoredMetrics {
  std::optional<std::int64_t> total_duration, load_duration, prompt_eval_count, prompt_eval_duration, eval_count,
      eval_duration;
};

// Writes an answer's row while it is a chat of `session_id`; false when it is not.
bool update_answer(db::Connection& tx, std::int64_t answer_id, std::int64_t session_id, std::int64_t date_created,
                   bool completed, const std::string& content);
// Writes the text of an unfinished answer of `session_id`; false when there is no such answer.
bool update_unfinished_answer(db::Connection& tx, std::int64_t answer_id, std::int64_t session_id,
                              const std::string& content);
// Writes an answer's thinking, replacing what an earlier save of it wrote.
void save_thoughts(db::Connection& tx, std::int64_t answer_id, const std::string& thoughts,
                   std::optional<std::int64_t> thought_for);
// Writes an answer's figures, replacing what an earlier save of them wrote.
void save_metrics(db::Connection& tx, std::int64_t answer_id, const StoredMetrics& metrics);

}  // namespace corvala
