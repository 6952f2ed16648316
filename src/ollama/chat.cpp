/*
 * Converts chat records to and from the JSON of the Ollama chat endpoint. A ChatCall is written
 * with its ChatTurn messages nested inside; a reply object is read into a ChatChunk, whose message
 * goes through the ChatTurn reader. Reading checks for an object first and then takes the fields
 * in turn, so the first one that does not fit throws and no partly filled record is returned.
 */
#include "ollama/chat.h"

#include "time/rfc3339.h"

namespace corvala {

namespace {

void require_object(const Json& v, const char* what) {
  if (!v.is_object()) throw JsonError(invalid_type(v, what));
}

}  // namespace

OJson ChatTurn::to_json() const {
  OJson o = OJson::object();
  o["role"] = role;
  o["content"] = content;
  o["images"] = images ? OJson(*images) : OJson(nullptr);
  o["tool_calls"] = tool_calls ? OJson(*tool_calls) : OJson(nullptr);
  o["thinking"] = opt_json(thinking);
  return o;
}

ChatTurn ChatTurn::from_json(const Json& v) {
  require_object(v, "struct ChatTurn");
  ChatTurn t;
  t.role = read_string(require_field(v, "role"));
  // The text is read before this check, so a role such as "developer" fails as an unknown variant
  // and not as a wrong type.
  if (t.role != "system" && t.role != "user" && t.role != "assistant" && t.role != "tool") {
    throw JsonError::unknown_variant(t.role, {"system", "user", "assistant", "tool"});
  }
  t.content = read_string(require_field(v, "content"));
  // Missing and null both leave the images absent, while an empty array gives a present, empty
  // list; one item that is not text fails the whole turn.
  if (auto it = v.find("images"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) throw JsonError(invalid_type(*it, "a sequence"));
    std::vector<std::string> images;
    images.reserve(it->size());
    for (const auto& img : *it) images.push_back(read_string(img));
    t.images = std::move(images);
  }
  if (auto it = v.find("tool_calls"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) throw JsonError(invalid_type(*it, "a sequence"));
    // Kept as raw JSON: beyond being an array, the calls are not checked here.
    t.tool_calls = *it;
  }
  t.thinking = read_opt_string(v, "thinking");
  return t;
}

OJson ChatCall::to_json() const {
  OJson o = OJson::object();
  o["model"] = model;
  OJson msgs = OJson::array();
  for (const auto& m : messages) msgs.push_back(m.to_json());
  o["messages"] = std::move(msgs);
  // The server reads `format` as raw JSON: a null there means "a format is set" to it, which sends
  // thinking models through a second completion. The key goes out only with a value.
  if (format) o["format"] = *format;
  o["options"] = options ? OJson(*options) : OJson(nullptr);
  o["stream"] = opt_json(stream);
  o["keep_alive"] = opt_json(keep_alive);
  o["tools"] = tools ? OJson(*tools) : OJson(nullptr);
  o["think"] = opt_json(think);
  return o;
}

ChatChunk ChatChunk::from_json(const Json& v) {
  require_object(v, "struct ChatChunk");
  ChatChunk c;
  c.model = read_string(require_field(v, "model"));
  // The parse that follows is run for its exception alone; its result is dropped.
  c.created_at = read_string(require_field(v, "created_at"));
  (void)parse_rfc3339(c.created_at);
  if (auto it = v.find("message"); it != v.end() && !it->is_null()) c.message = ChatTurn::from_json(*it);
  c.done = read_bool(require_field(v, "done"));
  c.total_duration = read_opt_u64(v, "total_duration");
  c.load_duration = read_opt_u64(v, "load_duration");
  c.prompt_eval_count = read_opt_u64(v, "prompt_eval_count");
  c.prompt_eval_duration = read_opt_u64(v, "prompt_eval_duration");
  c.eval_count = read_opt_u64(v, "eval_count");
  c.eval_duration = read_opt_u64(v, "eval_duration");
  return c;
}

}  // namespace corvala
