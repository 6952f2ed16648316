#include "ollama/chat.h"

#include <array>

namespace corvala {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks an RFC 3339 date-time with an offset ("2024-05-01T10:00:00.123456789Z", "...+02:00").
// Throws JsonError with a reader-style description.
void check_rfc3339(const std::string& s) {
  std::size_t i = 0;
  const auto premature = [] { throw JsonError("premature end of input"); };
  const auto invalid = [] { throw JsonError("input contains invalid characters"); };
  const auto out_of_range = [] { throw JsonError("input is out of range"); };
  const auto number = [&](std::size_t digits) {
    int v = 0;
    for (std::size_t k = 0; k < digits; ++k, ++i) {
      if (i >= s.size()) premature();
      if (!is_digit(s[i])) invalid();
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const auto expect = [&](auto pred) {
    if (i >= s.size()) premature();
    if (!pred(s[i])) invalid();
    ++i;
  };
  const int year = number(4);
  expect([](char c) { return c == '-'; });
  const int month = number(2);
  expect([](char c) { return c == '-'; });
  const int day = number(2);
  expect([](char c) { return c == 'T' || c == 't' || c == ' '; });
  const int hour = number(2);
  expect([](char c) { return c == ':'; });
  const int minute = number(2);
  expect([](char c) { return c == ':'; });
  const int second = number(2);
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size()) premature();
    if (!is_digit(s[i])) invalid();
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  if (i >= s.size()) premature();
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    ++i;
    const int oh = number(2);
    expect([](char c) { return c == ':'; });
    const int om = number(2);
    if (oh > 23 || om > 59) out_of_range();
  } else {
    invalid();
  }
  if (i != s.size()) throw JsonError("trailing input");
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > kDays[static_cast<std::size_t>(month - 1)] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 60) {
    out_of_range();
  }
}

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
  if (t.role != "system" && t.role != "user" && t.role != "assistant" && t.role != "tool") {
    throw JsonError("unknown variant `" + t.role + "`, expected one of `system`, `user`, `assistant`, `tool`");
  }
  t.content = read_string(require_field(v, "content"));
  if (auto it = v.find("images"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) throw JsonError(invalid_type(*it, "a sequence"));
    std::vector<std::string> images;
    images.reserve(it->size());
    for (const auto& img : *it) images.push_back(read_string(img));
    t.images = std::move(images);
  }
  if (auto it = v.find("tool_calls"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) throw JsonError(invalid_type(*it, "a sequence"));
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
  o["format"] = opt_json(format);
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
  c.created_at = read_string(require_field(v, "created_at"));
  check_rfc3339(c.created_at);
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
