#include "models/chat.h"

#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <charconv>

#include "errors/error.h"
#include "time/rfc3339.h"
#include "base/text.h"

namespace corvala {

const char* chat_role_text(ChatRole r) {
  switch (r) {
    case ChatRole::System:
      return "system";
    case ChatRole::User:
      return "user";
    case ChatRole::Assistant:
      return "assistant";
    case ChatRole::Tool:
      return "tool";
  }
  return "user";
}

std::optional<ChatRole> chat_role_from_text(std::string_view text) {
  if (text == "system") return ChatRole::System;
  if (text == "user") return ChatRole::User;
  if (text == "assistant") return ChatRole::Assistant;
  if (text == "tool") return ChatRole::Tool;
  return std::nullopt;
}

ChatRowReader::ChatRowReader(const db::Statement& s)
    : id_(s.column_index("id")),
      session_id_(s.column_index("session_id")),
      role_(s.column_index("role")),
      content_(s.column_index("content")),
      image_count_(s.column_index("image_count")),
      completed_(s.column_index("completed")),
      date_created_(s.column_index("date_created")),
      date_edited_(s.column_index("date_edited")),
      model_(s.column_index("model")),
      parent_id_(s.column_index("parent_id")),
      thoughts_(s.column_index("thoughts")),
      thought_for_(s.column_index("thought_for")),
      total_duration_(s.column_index("total_duration")),
      load_duration_(s.column_index("load_duration")),
      prompt_eval_count_(s.column_index("prompt_eval_count")),
      prompt_eval_duration_(s.column_index("prompt_eval_duration")),
      eval_count_(s.column_index("eval_count")),
      eval_duration_(s.column_index("eval_duration")),
      agent_id_(s.column_index("agent_id")) {}

ChatRow ChatRowReader::read(const db::Statement& s) const {
  ChatRow r;
  r.id = s.get_i64(id_);
  r.session_id = s.get_i64(session_id_);
  r.role = s.get_text(role_);
  r.content = s.get_text(content_);
  if (auto n = s.get_opt_i64(image_count_)) {
    if (*n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
      throw Error(DbError::out_of_range("image_count", "INT4"));
    }
    r.image_count = static_cast<std::int32_t>(*n);
  }
  r.completed = s.get_i64(completed_) != 0;
  r.date_created = s.get_i64(date_created_);
  r.date_edited = s.get_opt_i64(date_edited_);
  r.model = s.get_opt_text(model_);
  r.parent_id = s.get_opt_i64(parent_id_);
  r.thoughts = s.get_opt_text(thoughts_);
  r.thought_for = s.get_opt_i64(thought_for_);
  r.total_duration = s.get_opt_i64(total_duration_);
  r.load_duration = s.get_opt_i64(load_duration_);
  r.prompt_eval_count = s.get_opt_i64(prompt_eval_count_);
  r.prompt_eval_duration = s.get_opt_i64(prompt_eval_duration_);
  r.eval_count = s.get_opt_i64(eval_count_);
  r.eval_duration = s.get_opt_i64(eval_duration_);
  r.agent_id = s.get_opt_i64(agent_id_);
  return r;
}

OJson Chat::to_json() const {
  // Keys are distinct and written in order: append to the object's storage directly rather than
  // searching it for every key.
  OJson o = OJson::object();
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
  if (want_roots) roots.emplace();
  auto st = conn.prepare("SELECT id, parent_id FROM chats WHERE session_id = ?1 ORDER BY id");
  st.bind(1, rows.front().session_id);
  while (st.step()) {
    const std::int64_t id = st.get_i64(0);
    if (st.is_null(1)) {
      if (roots) roots->push_back(id);
    } else {
      const std::int64_t parent = st.get_i64(1);
      if (wanted.count(parent)) children[parent].push_back(id);
    }
  }
  out.reserve(rows.size());
  for (auto& r : rows) {
    Chat c;
    if (r.parent_id) {
      auto it = children.find(*r.parent_id);
      if (it != children.end()) c.versions = it->second;
    } else if (roots && !roots->empty()) {
      c.versions = *roots;
    }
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

namespace {

// The same text as the JSON library writes, without building its tree first: a long branch is
// mostly string content, copied here in runs between the bytes that need escaping.
class JsonText {
 public:
  explicit JsonText(std::string& out) : out_(out) {}

  void string(std::string_view s) {
    if (!is_valid_utf8(s)) {
      out_ += OJson(std::string(s)).dump();  // throws the library's own error for bad UTF-8
      return;
    }
    static const char* hex = "0123456789abcdef";
    out_.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(s.data() + run, i - run);
      run = i + 1;
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          out_ += "\\u00";
          out_.push_back(hex[c >> 4]);
          out_.push_back(hex[c & 15]);
      }
    }
    out_.append(s.data() + run, s.size() - run);
    out_.push_back('"');
  }

  void number(std::int64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, end);
  }

  template <typename T>
  void opt(const std::optional<T>& v) {
    if (!v) {
      out_ += "null";
    } else if constexpr (std::is_same_v<T, std::string>) {
      string(*v);
    } else {
      number(*v);
    }
  }

  void key(const char* k) {
    out_ += k;  // keys are fixed ASCII, written with their quotes and colon
  }

 private:
  std::string& out_;
};

}  // namespace

void ChatRowReader::write_json(std::string& out, const db::Statement& s,
                               const std::vector<std::int64_t>* versions) const {
  JsonText w(out);
  auto opt_i64 = [&](int col) { w.opt(s.is_null(col) ? std::nullopt : std::optional<std::int64_t>(s.get_i64(col))); };
  auto opt_text = [&](int col) {
    if (s.is_null(col)) {
      w.key("null");
    } else {
      w.string(s.get_text_view(col));
    }
  };
  auto date = [&](int col) {
    if (s.is_null(col)) {
      w.key("null");
    } else {
      w.string(format_rfc3339_utc(s.get_i64(col)));
    }
  };
  w.key("{\"id\":");
  w.number(s.get_i64(id_));
  w.key(",\"sessionId\":");
  w.number(s.get_i64(session_id_));
  w.key(",\"role\":");
  w.string(s.get_text_view(role_));
  w.key(",\"content\":");
  w.string(s.get_text_view(content_));
  w.key(",\"imageCount\":");
  if (s.is_null(image_count_)) {
    w.key("null");
  } else {
    const std::int64_t n = s.get_i64(image_count_);
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
      throw Error(DbError::out_of_range("image_count", "INT4"));
    }
    w.number(n);
  }
  w.key(s.get_i64(completed_) != 0 ? ",\"completed\":true" : ",\"completed\":false");
  w.key(",\"dateCreated\":");
  date(date_created_);
  w.key(",\"dateEdited\":");
  date(date_edited_);
  w.key(",\"model\":");
  opt_text(model_);
  w.key(",\"parentId\":");
  opt_i64(parent_id_);
  w.key(",\"thoughts\":");
  opt_text(thoughts_);
  w.key(",\"thoughtFor\":");
  opt_i64(thought_for_);
  w.key(",\"totalDuration\":");
  opt_i64(total_duration_);
  w.key(",\"loadDuration\":");
  opt_i64(load_duration_);
  w.key(",\"promptEvalCount\":");
  opt_i64(prompt_eval_count_);
  w.key(",\"promptEvalDuration\":");
  opt_i64(prompt_eval_duration_);
  w.key(",\"evalCount\":");
  opt_i64(eval_count_);
  w.key(",\"evalDuration\":");
  opt_i64(eval_duration_);
  w.key(",\"agentId\":");
  opt_i64(agent_id_);
  w.key(",\"versions\":");
  if (!versions) {
    w.key("null");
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



}  // namespace corvala
