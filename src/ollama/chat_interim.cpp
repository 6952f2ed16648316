// Interim chat records for this branch until the client's own land; removed on merge.
#include "ollama/chat.h"

namespace corvala {

OJson ChatTurn::to_json() const {
  OJson o = OJson::object();
  o["role"] = role;
  o["content"] = content;
  // An absent list is written as null and a present but empty one as []; the key is there either
  // way.
  o["images"] = images ? OJson(*images) : OJson(nullptr);
  o["tool_calls"] = tool_calls ? OJson(*tool_calls) : OJson(nullptr);
  o["thinking"] = opt_json(thinking);
  return o;
}

OJson ChatCall::to_json() const {
  OJson o = OJson::object();
  o["model"] = model;
  OJson msgs = OJson::array();
  // Each message is written by ChatTurn::to_json, in the order of `messages`.
  for (const auto& m : messages) msgs.push_back(m.to_json());
  o["messages"] = msgs;
  o["format"] = opt_json(format);
  o["options"] = options ? OJson(*options) : OJson(nullptr);
  o["stream"] = opt_json(stream);
  o["keep_alive"] = opt_json(keep_alive);
  o["tools"] = tools ? OJson(*tools) : OJson(nullptr);
  o["think"] = opt_json(think);
  return o;
}

ChatTurn ChatTurn::from_json(const Json& v) {
  ChatTurn t;
  t.role = read_string(require_field(v, "role"));
  t.content = read_string(require_field(v, "content"));
  t.thinking = read_opt_string(v, "thinking");
  return t;
}

ChatChunk ChatChunk::from_json(const Json& v) {
  // Checked before any field is looked up, so an array or a number fails with the record's name in
  // the error.
  if (!v.is_object()) throw JsonError(invalid_type(v, "struct ChatChunk"));
  ChatChunk c;
  c.model = read_string(require_field(v, "model"));
  c.created_at = read_string(require_field(v, "created_at"));
  // A missing or null message leaves the field empty; one that is present but does not decode
  // fails the whole chunk.
  if (auto it = v.find("message"); it != v.end() && !it->is_null()) c.message = ChatTurn::from_json(*it);
  c.done = read_bool(require_field(v, "done"));
  // Ollama sends the figures with the final chunk, so they are optional here, whereas `done` is
  // required.
  c.total_duration = read_opt_u64(v, "total_duration");
  c.load_duration = read_opt_u64(v, "load_duration");
  c.prompt_eval_count = read_opt_u64(v, "prompt_eval_count");
  c.prompt_eval_duration = read_opt_u64(v, "prompt_eval_duration");
  c.eval_count = read_opt_u64(v, "eval_count");
  c.eval_duration = read_opt_u64(v, "eval_duration");
  return c;
}

}  // namespace corvala
