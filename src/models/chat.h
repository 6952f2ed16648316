// Chat nodes: the role, the row of v_complete_chats, and the record the interface receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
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

// Reads ChatRow fields by column name; the column positions are looked up once per statement.
class ChatRowReader {
 public:
  // Throws DbQuery (ColumnNotFound) when the statement lacks a column.
  explicit ChatRowReader(const db::Statement& stmt);
  // Throws DbQuery when a value does not fit its field.
  ChatRow read(const db::Statement& stmt) const;
  // Appends the current row as the JSON text of a Chat with these versions, byte for byte what
  // Chat::to_json().dump() gives, without building either. Throws as read() and as the JSON
  // library does for text that is not UTF-8.
  void write_json(std::string& out, const db::Statement& stmt, const std::vector<std::int64_t>* versions) const;

 private:
  int id_, session_id_, role_, content_, image_count_, completed_, date_created_, date_edited_, model_,
      parent_id_, thoughts_, thought_for_, total_duration_, load_duration_, prompt_eval_count_,
      prompt_eval_duration_, eval_count_, eval_duration_, agent_id_;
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


}  // namespace corvala
