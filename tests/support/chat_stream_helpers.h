// Reply lines of the fake chat endpoint and readers of a stored answer, for conversation tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "json/json.h"

namespace corvala::testing {

// One streamed reply object with answer text, or with thinking text when `thinking` is given.
inline std::string chunk(const std::string& at, const std::string& content,
                         const std::optional<std::string>& thinking = std::nullopt) {
  Json msg = {{"role", "assistant"}, {"content", content}};
  if (thinking) msg["thinking"] = *thinking;
  return Json{{"model", "m1"}, {"created_at", at}, {"message", msg}, {"done", false}}.dump();
}

// The final reply object; `figures` holds the server's counters.
inline std::string final_chunk(const std::string& at, const Json& figures = Json::object()) {
  Json j = {{"model", "m1"},
            {"created_at", at},
            {"message", {{"role", "assistant"}, {"content", ""}}},
            {"done", true},
            {"done_reason", "stop"}};
  for (auto it = figures.begin(); it != figures.end(); ++it) j[it.key()] = it.value();
  return j.dump();
}

// A final reply object that carries the completion's last text, as a real server sends it when
// its parser flushes what it held back.
inline std::string final_chunk_with(const std::string& at, const std::string& content,
                                    const std::optional<std::string>& thinking, const Json& figures = Json::object()) {
  Json j = Json::parse(final_chunk(at, figures));
  j["message"]["content"] = content;
  if (thinking) j["message"]["thinking"] = *thinking;
  return j.dump();
}

inline Json all_figures() {
  return {{"total_duration", 5000},      {"load_duration", 100}, {"prompt_eval_count", 7},
          {"prompt_eval_duration", 200}, {"eval_count", 9},      {"eval_duration", 300}};
}

struct StoredAnswer {
  std::string content;
  bool completed = false;
  std::int64_t date_created = 0;
  std::optional<std::string> thoughts;
  std::optional<std::int64_t> thought_for;
  bool has_metrics = false;
  std::vector<std::optional<std::int64_t>> metrics;  // the six columns
  std::optional<std::string> model;
  std::optional<std::int64_t> agent;
  std::optional<std::int64_t> parent;
  std::string role;
};

inline std::optional<StoredAnswer> read_answer(db::Connection& c, std::int64_t id) {
  StoredAnswer a;
  {
    auto st = c.prepare(
        "SELECT content, completed, date_created, model, agent_id, parent_id, role FROM v_complete_chats WHERE id = "
        "?1");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    a.content = st.get_text(0);
    a.completed = st.get_i64(1) != 0;
    a.date_created = st.get_i64(2);
    a.model = st.get_opt_text(3);
    a.agent = st.get_opt_i64(4);
    a.parent = st.get_opt_i64(5);
    a.role = st.get_text(6);
  }
  {
    auto st = c.prepare("SELECT content, thought_for_milli FROM cot_thoughts WHERE chat_id = ?1");
    st.bind(1, id);
    if (st.step()) {
      a.thoughts = st.get_text(0);
      a.thought_for = st.get_opt_i64(1);
    }
  }
  {
    auto st = c.prepare(
        "SELECT total_duration_nano, load_duration_nano, prompt_eval_count, prompt_eval_duration_nano, eval_count, "
        "eval_duration_nano FROM chat_metrics WHERE chat_id = ?1");
    st.bind(1, id);
    if (st.step()) {
      a.has_metrics = true;
      for (int i = 0; i < 6; ++i) a.metrics.push_back(st.get_opt_i64(i));
    }
  }
  return a;
}

}  // namespace corvala::testing
