/*
 * Turns rows of chats into JSON and runs the SQL that reads and changes a session's message tree.
 * Chats of a session with the same parent_id are versions of one another; insert_chat_row,
 * copy_chat_as_sibling and select_sibling move priority 1 to the chosen one and set its siblings
 * to 0. ChatRowReader::read yields a ChatRow, which attach_versions and Chat::to_json carry on to
 * a JSON value, while write_json appends the same object to a string without that detour. The
 * writing functions open no transaction themselves, so a caller that needs several statements to
 * land together must hold one.
 */
#include "models/chat.h"

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <sqlite3.h>

#include "errors/error.h"
#include "json/writer.h"
#include "time/rfc3339.h"

namespace corvala {

// insert_chat_row stores this text in the role column, so each spelling must stay the one that
// chat_role_from_text accepts.
const char* chat_role_text(ChatRole r) {
  switch (r) {
    case ChatRole::System: return "system";
    case ChatRole::User: return "user";
    case ChatRole::Assistant: return "assistant";
    case ChatRole::Tool: return "tool";
  }
  // Reached only by a value outside the four cases. The switch has no default label, which lets a
  // compiler that checks enum switches report a role added later.
  return "user";
}

// The match is exact and case-sensitive: "User" or an empty text gives nothing, and the caller
// decides what that means.
std::optional<ChatRole> chat_role_from_text(std::string_view text) {
  if (text == "system") return ChatRole::System;
  if (text == "user") return ChatRole::User;
  if (text == "assistant") return ChatRole::Assistant;
  if (text == "tool") return ChatRole::Tool;
  return std::nullopt;
}

// Resolves the column names once, so that reading a row needs only the stored positions. Members
// are initialised in the order the class declares them, so row_ has to be declared ahead of the
// columns that use it. A query read this way must return these names, which is why kChatRows
// aliases thought_for_milli to thought_for, for example.
ChatRowReader::ChatRowReader(const db::Statement& s)
    : row_(s),
      id_(row_.column("id")),
      session_id_(row_.column("session_id")),
      role_(row_.column("role")),
      content_(row_.column("content")),
      image_count_(row_.column("image_count")),
      completed_(row_.column("completed")),
      date_created_(row_.column("date_created")),
      date_edited_(row_.column("date_edited")),
      model_(row_.column("model")),
      parent_id_(row_.column("parent_id")),
      thoughts_(row_.column("thoughts")),
      thought_for_(row_.column("thought_for")),
      total_duration_(row_.column("total_duration")),
      load_duration_(row_.column("load_duration")),
      prompt_eval_count_(row_.column("prompt_eval_count")),
      prompt_eval_duration_(row_.column("prompt_eval_duration")),
      eval_count_(row_.column("eval_count")),
      eval_duration_(row_.column("eval_duration")),
      agent_id_(row_.column("agent_id")) {}

// Checks the range before narrowing from 64 to 32 bits: 2147483647 passes, 2147483648 throws. Both
// read and write_json go through here, so they refuse the same rows.
std::int32_t ChatRowReader::image_count(std::int64_t n) const {
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
    throw Error(DbError::out_of_range("image_count", "INT4"));
  }
  return static_cast<std::int32_t>(n);
}

ChatRow ChatRowReader::read() const {
  ChatRow r;
  r.id = row_.i64(id_);
  r.session_id = row_.i64(session_id_);
  r.role = row_.text(role_);
  r.content = row_.text(content_);
  // kChatRows turns a count of 0 into NULL, so a chat without images leaves this member as ChatRow
  // initialises it.
  if (auto n = row_.opt_i64(image_count_)) r.image_count = image_count(*n);
  r.completed = row_.i64(completed_) != 0;
  r.date_created = row_.i64(date_created_);
  r.date_edited = row_.opt_i64(date_edited_);
  r.model = row_.opt_text(model_);
  r.parent_id = row_.opt_i64(parent_id_);
  r.thoughts = row_.opt_text(thoughts_);
  r.thought_for = row_.opt_i64(thought_for_);
  r.total_duration = row_.opt_i64(total_duration_);
  r.load_duration = row_.opt_i64(load_duration_);
  r.prompt_eval_count = row_.opt_i64(prompt_eval_count_);
  r.prompt_eval_duration = row_.opt_i64(prompt_eval_duration_);
  r.eval_count = row_.opt_i64(eval_count_);
  r.eval_duration = row_.opt_i64(eval_duration_);
  r.agent_id = row_.opt_i64(agent_id_);
  return r;
}

// Member names and order have to stay in step with ChatRowReader::write_json, which builds the
// same object by hand. Versions that are not set come out as null, not as an empty array.
OJson Chat::to_json() const {
  // Keys are distinct and written in order: append to the object's storage directly rather than
  // searching it for every key.
  OJson o = OJson::object();
  // The cast needs object_t to be this vector or to derive from it. Appending through the vector
  // does no check for duplicates, so a key repeated below would appear twice in the output.
  auto& m = static_cast<std::vector<OJson::object_t::value_type>&>(o.get_ref<OJson::object_t&>());
  m.reserve(20);
  m.emplace_back("id", row.id);
  m.emplace_back("sessionId", row.session_id);
  m.emplace_back("role", row.role);
  m.emplace_back("content", row.content);
  m.emplace_back("imageCount", opt_json(row.image_count));
  m.emplace_back("completed", row.completed);
  m.emplace_back("dateCreated", format_rfc3339_utc(row.date_created));
  m.emplace_back("dateEdited", row.date_edited ? OJson(format_rfc3339_utc(*row.date_edited)) : OJson(nullptr));
  m.emplace_back("model", opt_json(row.model));
  m.emplace_back("parentId", opt_json(row.parent_id));
  m.emplace_back("thoughts", opt_json(row.thoughts));
  m.emplace_back("thoughtFor", opt_json(row.thought_for));
  m.emplace_back("totalDuration", opt_json(row.total_duration));
  m.emplace_back("loadDuration", opt_json(row.load_duration));
  m.emplace_back("promptEvalCount", opt_json(row.prompt_eval_count));
  m.emplace_back("promptEvalDuration", opt_json(row.prompt_eval_duration));
  m.emplace_back("evalCount", opt_json(row.eval_count));
  m.emplace_back("evalDuration", opt_json(row.eval_duration));
  m.emplace_back("agentId", opt_json(row.agent_id));
  m.emplace_back("versions", versions ? OJson(*versions) : OJson(nullptr));
  return o;
}

// The rows must belong to one session, because the query uses the session of the first row for all
// of them. It scans that session once and groups the ids by parent; the result keeps the order of
// the rows. With chat 1 as a root and chats 2 and 3 below it, the row of chat 3 gets versions [2,
// 3], itself included, and the row of chat 1 gets [1].
std::vector<Chat> attach_versions(db::Connection& conn, std::vector<ChatRow> rows) {
  std::vector<Chat> out;
  if (rows.empty()) return out;
  // Only the parents of the given rows need a list.
  std::unordered_set<std::int64_t> wanted;
  bool want_roots = false;
  for (const auto& r : rows) {
    if (r.parent_id) {
      wanted.insert(*r.parent_id);
    } else {
      want_roots = true;
    }
  }
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> children;
  std::optional<std::vector<std::int64_t>> roots;
  // Engaged only when a given row has no parent; otherwise the scan below drops the root ids it
  // meets.
  if (want_roots) roots.emplace();
  auto st = conn.prepare("SELECT id, parent_id FROM chats WHERE session_id = ?1 ORDER BY id");
  st.bind(1, rows.front().session_id);
  const RowReader row(st);
  const auto id_col = row.column("id"), parent_col = row.column("parent_id");
  while (st.step()) {
    const std::int64_t id = row.i64(id_col);
    if (const auto parent = row.opt_i64(parent_col)) {
      if (wanted.count(*parent)) children[*parent].push_back(id);
    } else if (roots) {
      roots->push_back(id);
    }
  }
  out.reserve(rows.size());
  for (auto& r : rows) {
    Chat c;
    if (r.parent_id) {
      auto it = children.find(*r.parent_id);
      // Copied, not moved, since several of the rows can share this parent. If the scan found no
      // child of the parent, versions stays unset.
      if (it != children.end()) c.versions = it->second;
    } else if (roots && !roots->empty()) {
      c.versions = *roots;
    }
    // Comes last because it empties r, whose parent_id is read above.
    c.row = std::move(r);
    out.push_back(std::move(c));
  }
  return out;
}

OJson chats_to_json(const std::vector<Chat>& chats) {
  OJson arr = OJson::array();
  arr.get_ref<OJson::array_t&>().reserve(chats.size());
  for (const auto& c : chats) arr.push_back(c.to_json());
  return arr;
}

// Written straight from the row: a long branch is mostly string content, which the writer copies
// in runs between the bytes that need escaping.
void ChatRowReader::write_json(std::string& out, const std::vector<std::int64_t>* versions) const {
  // The writer and the push_back calls below append to the same string, so the output is in order
  // only if the writer holds nothing back. An image count out of range throws after the first
  // members are written, which leaves a partial object in out.
  JsonWriter w(out);
  auto opt_i64 = [&](RowReader::Column c) { w.opt(row_.opt_i64(c)); };
  auto opt_text = [&](RowReader::Column c) {
    // NULL has to be told apart from the empty text here: the first is written as null, the second
    // as "".
    if (row_.is_null(c)) {
      w.raw("null");
    } else {
      w.string(row_.text_view(c));
    }
  };
  w.raw("{\"id\":");
  w.number(row_.i64(id_));
  w.raw(",\"sessionId\":");
  w.number(row_.i64(session_id_));
  w.raw(",\"role\":");
  w.string(row_.text_view(role_));
  w.raw(",\"content\":");
  w.string(row_.text_view(content_));
  w.raw(",\"imageCount\":");
  if (auto n = row_.opt_i64(image_count_)) {
    w.number(image_count(*n));
  } else {
    w.raw("null");
  }
  if (row_.i64(completed_) != 0) {
    w.raw(",\"completed\":true");
  } else {
    w.raw(",\"completed\":false");
  }
  w.raw(",\"dateCreated\":");
  w.string(format_rfc3339_utc(row_.i64(date_created_)));
  w.raw(",\"dateEdited\":");
  if (auto edited = row_.opt_i64(date_edited_)) {
    w.string(format_rfc3339_utc(*edited));
  } else {
    w.raw("null");
  }
  w.raw(",\"model\":");
  opt_text(model_);
  w.raw(",\"parentId\":");
  opt_i64(parent_id_);
  w.raw(",\"thoughts\":");
  opt_text(thoughts_);
  w.raw(",\"thoughtFor\":");
  opt_i64(thought_for_);
  w.raw(",\"totalDuration\":");
  opt_i64(total_duration_);
  w.raw(",\"loadDuration\":");
  opt_i64(load_duration_);
  w.raw(",\"promptEvalCount\":");
  opt_i64(prompt_eval_count_);
  w.raw(",\"promptEvalDuration\":");
  opt_i64(prompt_eval_duration_);
  w.raw(",\"evalCount\":");
  opt_i64(eval_count_);
  w.raw(",\"evalDuration\":");
  opt_i64(eval_duration_);
  w.raw(",\"agentId\":");
  opt_i64(agent_id_);
  w.raw(",\"versions\":");
  // A null pointer gives null, while an empty list gives [].
  if (!versions) {
    w.raw("null");
  } else {
    out.push_back('[');
    for (std::size_t i = 0; i < versions->size(); ++i) {
      if (i) out.push_back(',');
      w.number((*versions)[i]);
    }
    out.push_back(']');
  }
  out.push_back('}');
}

// ---- the store ----

namespace {

// IS, unlike =, matches NULL with NULL. With a NULL parent this reaches the root chats of the
// session; = would match no row.
constexpr const char* kDeselectSiblings = "UPDATE chats SET priority = 0 WHERE session_id = ?1 AND parent_id IS ?2";

// The new row is born selected, with priority 1. The insert names no date_created, so the value
// comes from the table and is read back through RETURNING.
constexpr const char* kInsertChat =
    "INSERT INTO chats (session_id, role, content, parent_id, completed, priority, agent_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6) RETURNING id, date_created";

constexpr const char* kInsertChatModel = "INSERT INTO chat_models (chat_id, model) VALUES (?1, ?2)";

// The EXISTS test matters when chat ?2 is not in the session: the subquery for its parent is then
// NULL, and IS NULL alone would deselect the session's root chats.
constexpr const char* kDeselectSiblingsOf =
    "UPDATE chats SET priority = 0 WHERE session_id = ?1 "
    "AND parent_id IS (SELECT parent_id FROM chats WHERE id = ?2 AND session_id = ?1) "
    "AND EXISTS (SELECT 1 FROM chats WHERE id = ?2 AND session_id = ?1)";

// A NULL ?3 keeps the source's content, while an empty text replaces it. The completed flag comes
// from the caller, not from the source. A source outside the session yields no row.
constexpr const char* kCopyChat =
    "INSERT INTO chats (session_id, role, content, parent_id, completed, priority, agent_id) "
    "SELECT session_id, role, IFNULL(?3, content), parent_id, ?4, 1, agent_id FROM chats "
    "WHERE session_id = ?1 AND id = ?2 RETURNING id";

// Selects from the source's own row, so a source without a chat_models row gives the copy none
// either. A NULL ?3 keeps the source's model.
constexpr const char* kCopyChatModel =
    "INSERT INTO chat_models (chat_id, model) SELECT ?1, IFNULL(?3, model) FROM chat_models WHERE chat_id = ?2";

// Selects and deselects in one statement: for siblings 2, 3 and 4 with ?1 = 3 the priorities
// become 0, 1, 0.
constexpr const char* kSelectSibling =
    "UPDATE chats SET priority = CASE WHEN id = ?1 THEN 1 ELSE 0 END "
    "WHERE session_id = ?2 AND parent_id IS (SELECT parent_id FROM chats WHERE id = ?1)";

// Has no ORDER BY, so callers of load_chat_nodes cannot count on an order of the nodes.
constexpr const char* kChatNodes =
    "SELECT id, parent_id, priority, date_created, completed FROM chats WHERE session_id = ?1";

// The v_complete_chats rows of a JSON array of ids, read from the tables: the view counts the
// images of every chat of the database before it can join one. The same columns with the same
// values (the view's join with sessions drops nothing: a chat's session exists). The rows come in
// the array's order without a sorter: CROSS JOIN keeps json_each the outer loop, and the others
// are lookups by primary key. An ORDER BY would copy every row, text and all, into a sorter;
// `list_key` lets the reader check the order instead.
constexpr const char* kChatRows =
    "SELECT c.id, c.session_id, c.role, c.content,"
    " NULLIF((SELECT COUNT(*) FROM prompt_images pi WHERE pi.chat_id = c.id), 0) AS image_count,"
    " c.completed, c.date_created, c.date_edited, cm.model, c.parent_id, ct.content AS thoughts,"
    " ct.thought_for_milli AS thought_for, mt.total_duration_nano AS total_duration,"
    " mt.load_duration_nano AS load_duration, mt.prompt_eval_count AS prompt_eval_count,"
    " mt.prompt_eval_duration_nano AS prompt_eval_duration, mt.eval_count AS eval_count,"
    " mt.eval_duration_nano AS eval_duration, a.id AS agent_id, j.key AS list_key "
    "FROM json_each(?1) AS j"
    " CROSS JOIN chats c ON c.id = j.value"
    " LEFT OUTER JOIN chat_models cm ON cm.chat_id = c.id"
    " LEFT OUTER JOIN cot_thoughts ct ON ct.chat_id = c.id"
    " LEFT OUTER JOIN chat_metrics mt ON mt.chat_id = c.id"
    " LEFT OUTER JOIN agents a ON c.agent_id = a.id";

constexpr const char* kChatInSession = "SELECT 1 FROM chats WHERE id = ?1 AND session_id = ?2";

// The profile is known only to the sessions table, hence the join; a chat of another profile is
// not found.
constexpr const char* kLocateChat =
    "SELECT c.id AS chat_id, s.id AS session_id, c.parent_id AS parent_id "
    "FROM sessions s INNER JOIN chats c ON s.id = c.session_id WHERE s.profile_id = ?1 AND c.id = ?2";

constexpr const char* kChatRole = "SELECT role FROM chats WHERE id = ?1 AND session_id = ?2";

constexpr const char* kFirstChildAuthor =
    "SELECT model, agent_id FROM v_complete_chats WHERE parent_id = ?1 AND session_id = ?2 LIMIT 1";

constexpr const char* kUpdateAnswer =
    "UPDATE chats SET date_created = ?2, completed = ?3, content = ?4 WHERE id = ?1 AND session_id = ?5";

// The completed = 0 condition keeps a late partial text from overwriting an answer that is already
// finished.
constexpr const char* kUpdateUnfinishedAnswer =
    "UPDATE chats SET content = ?2 WHERE id = ?1 AND session_id = ?3 AND completed = 0";

// The conflict clause relies on chat_id being unique in cot_thoughts. A second save replaces both
// columns, so saving without a thought_for clears an earlier one.
constexpr const char* kSaveThoughts =
    "INSERT INTO cot_thoughts (chat_id, content, thought_for_milli) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(chat_id) DO UPDATE SET content = excluded.content, "
    "thought_for_milli = excluded.thought_for_milli";

constexpr const char* kSaveMetrics =
    "INSERT INTO chat_metrics (chat_id, total_duration_nano, load_duration_nano, prompt_eval_count, "
    "prompt_eval_duration_nano, eval_count, eval_duration_nano) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
    "ON CONFLICT(chat_id) DO UPDATE SET total_duration_nano = excluded.total_duration_nano, "
    "load_duration_nano = excluded.load_duration_nano, prompt_eval_count = excluded.prompt_eval_count, "
    "prompt_eval_duration_nano = excluded.prompt_eval_duration_nano, eval_count = excluded.eval_count, "
    "eval_duration_nano = excluded.eval_duration_nano";

// Steps past the rest of a statement with RETURNING, so its change is complete.
void finish(db::Statement& st) {
  while (st.step()) {}
}

}  // namespace

InsertedChat insert_chat_row(db::Connection& tx, const NewChat& chat) {
  // Must run before the insert, which would otherwise have its own priority of 1 reset. An unset
  // parent_id makes the root chats the siblings.
  tx.prepare(kDeselectSiblings).bind(1, chat.session_id).bind(2, chat.parent_id).run();
  InsertedChat out;
  {
    auto st = tx.prepare(kInsertChat);
    st.bind(1, chat.session_id)
        .bind(2, chat_role_text(chat.role))
        // An empty view without storage would bind NULL; the content is the empty text then.
        .bind(3, chat.content.data() ? chat.content : std::string_view(""))
        .bind(4, chat.parent_id)
        .bind(5, chat.completed ? 1 : 0)
        .bind(6, chat.agent_id);
    if (!st.step()) throw Error(DbError::of(DbError::Kind::RowNotFound));
    const RowReader row(st);
    out.id = row.i64("id");
    out.date_created = row.i64("date_created");
    // Follows the reads of id and date_created, because stepping on leaves the row that holds
    // them.
    finish(st);
  }
  // Without a model no chat_models row is written, and the outer join in kChatRows then reports
  // the model as NULL.
  if (chat.model) tx.prepare(kInsertChatModel).bind(1, out.id).bind(2, *chat.model).run();
  return out;
}

// Only the chat and its model are copied; thoughts, metrics and images stay with the source.
// Copying chat 3, whose parent is 1, as chat 4 leaves 4 under parent 1 with priority 1, and 3 and
// its other siblings at 0.
std::int64_t copy_chat_as_sibling(db::Connection& tx, const ChatCopy& copy) {
  // Also has to precede the insert, since the copy shares the parent and would be deselected with
  // the others.
  tx.prepare(kDeselectSiblingsOf).bind(1, copy.session_id).bind(2, copy.chat_id).run();
  std::int64_t id = 0;
  {
    auto st = tx.prepare(kCopyChat);
    st.bind(1, copy.session_id).bind(2, copy.chat_id).bind(3, copy.content).bind(4, copy.completed ? 1 : 0);
    // No row means that the source is not in the session. The guarded deselect has changed nothing
    // in that case.
    if (!st.step()) throw Error(DbError::of(DbError::Kind::RowNotFound));
    id = RowReader(st).i64("id");
    finish(st);
  }
  tx.prepare(kCopyChatModel).bind(1, id).bind(2, copy.chat_id).bind(3, copy.model).run();
  return id;
}

void select_sibling(db::Connection& conn, std::int64_t chat_id, std::int64_t session_id) {
  conn.prepare(kSelectSibling).bind(1, chat_id).bind(2, session_id).run();
}

std::vector<ChatNode> load_chat_nodes(db::Connection& conn, std::int64_t session_id) {
  auto st = conn.prepare(kChatNodes);
  st.bind(1, session_id);
  const RowReader row(st);
  const auto id = row.column("id"), parent = row.column("parent_id"), priority = row.column("priority"),
             created = row.column("date_created"), completed = row.column("completed");
  std::vector<ChatNode> nodes;
  while (st.step()) {
    // Filled by position, so the order must follow the declaration of ChatNode; two integers
    // swapped here would still compile.
    nodes.push_back({row.i64(id), row.opt_i64(parent), row.i64(priority), row.i64(created), row.i64(completed) != 0});
  }
  return nodes;
}

// Calls back once per chat found, in the order of ids, and passes over ids without a chat. An id
// given twice is delivered twice: [7, 3, 7] has the keys 0, 1 and 2. The same reader serves each
// call and shows the current row, so the callback has to take what it needs before it returns.
void for_each_chat_row(db::Connection& conn, const std::vector<std::int64_t>& ids,
                       const std::function<void(const ChatRowReader&)>& each) {
  if (ids.empty()) return;
  std::string list = "[";
  JsonWriter w(list);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) list += ',';
    w.number(ids[i]);
  }
  list += ']';
  auto st = conn.prepare(kChatRows);
  st.bind(1, list);
  std::optional<ChatRowReader> reader;
  const RowReader keys(st);
  const auto key_column = keys.column("list_key");
  // Array keys start at 0, so -1 lets the first row through.
  std::int64_t last_key = -1;
  while (st.step()) {
    // Built at the first row and then reused, which saves the column lookups when no id matches.
    if (!reader) reader.emplace(st);
    // A chat gone since its id was read leaves a gap, never a step back.
    const std::int64_t key = keys.i64(key_column);
    // If the second of three chats is gone, the keys 0 and 2 still pass. An equal key throws too:
    // it would mean that a join matched more than one row for a chat. Rows before the bad one have
    // already gone to the callback.
    if (key <= last_key) throw Error(DbError::sqlite(SQLITE_INTERNAL, "chat rows came out of their order"));
    last_key = key;
    each(*reader);
  }
}

bool chat_in_session(db::Connection& conn, std::int64_t chat_id, std::int64_t session_id) {
  auto st = conn.prepare(kChatInSession);
  st.bind(1, chat_id).bind(2, session_id);
  return st.step();
}

// A chat that does not exist and one of another profile give the same empty result.
std::optional<ChatPlace> locate_chat(db::Connection& conn, std::int64_t profile_id, std::int64_t chat_id) {
  auto st = conn.prepare(kLocateChat);
  st.bind(1, profile_id).bind(2, chat_id);
  if (!st.step()) return std::nullopt;
  const RowReader row(st);
  return ChatPlace{row.i64("chat_id"), row.i64("session_id"), row.opt_i64("parent_id")};
}

// Returns the stored text unchecked; chat_role_from_text turns it into a ChatRole.
std::optional<std::string> load_chat_role(db::Connection& conn, std::int64_t chat_id, std::int64_t session_id) {
  auto st = conn.prepare(kChatRole);
  st.bind(1, chat_id).bind(2, session_id);
  if (!st.step()) return std::nullopt;
  return RowReader(st).text("role");
}

std::optional<ChatAuthor> first_child_author(db::Connection& conn, std::int64_t parent_id, std::int64_t session_id) {
  auto st = conn.prepare(kFirstChildAuthor);
  st.bind(1, parent_id).bind(2, session_id);
  if (!st.step()) return std::nullopt;
  const RowReader row(st);
  return ChatAuthor{row.text("model"), row.opt_i64("agent_id")};
}

// Overwrites the answer whether or not it is completed, unlike update_unfinished_answer. SQLite
// counts the rows an UPDATE matches even if their values stay the same, so false means that the
// session has no such chat.
bool update_answer(db::Connection& tx, std::int64_t answer_id, std::int64_t session_id, std::int64_t date_created,
                   bool completed, const std::string& content) {
  auto st = tx.prepare(kUpdateAnswer);
  st.bind(1, answer_id).bind(2, date_created).bind(3, completed ? 1 : 0).bind(4, content).bind(5, session_id);
  st.run();
  return st.changes() != 0;
}

// False covers three cases alike: no such chat, a chat of another session, or an answer already
// completed.
bool update_unfinished_answer(db::Connection& tx, std::int64_t answer_id, std::int64_t session_id,
                              const std::string& content) {
  auto st = tx.prepare(kUpdateUnfinishedAnswer);
  st.bind(1, answer_id).bind(2, content).bind(3, session_id);
  st.run();
  return st.changes() != 0;
}

void save_thoughts(db::Connection& tx, std::int64_t answer_id, const std::string& thoughts,
                   std::optional<std::int64_t> thought_for) {
  tx.prepare(kSaveThoughts).bind(1, answer_id).bind(2, thoughts).bind(3, thought_for).run();
}

// Saving again for the same answer replaces the whole set of figures rather than adding to it, and
// relies on chat_id being unique in chat_metrics.
void save_metrics(db::Connection& tx, std::int64_t answer_id, const StoredMetrics& m) {
  auto st = tx.prepare(kSaveMetrics);
  st.bind(1, answer_id)
      .bind(2, m.total_duration)
      .bind(3, m.load_duration)
      .bind(4, m.prompt_eval_count)
      .bind(5, m.prompt_eval_duration)
      .bind(6, m.eval_count)
      .bind(7, m.eval_duration);
  st.run();
}

}  // namespace corvala
