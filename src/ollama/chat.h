// The records of the Ollama chat endpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace corvala {

// One message. Written with every key present, in the fixed order; read with role and content
// required and a role among the four.
struct ChatTurn {
  std::string role;  // "system", "user", "assistant" or "tool"
  std::string content;
  std::optional<std::vector<std::string>> images;  // Base64 texts
  std::optional<Json> tool_calls;
  std::optional<std::string> thinking;

  OJson to_json() const;
  static ChatTurn from_json(const Json& v);  // throws JsonError
};

// The body of POST /api/chat; all eight keys always written, absent ones as null.
struct ChatCall {
  std::string model;
  std::vector<ChatTurn> messages;
  std::optional<std::string> format;
  std::optional<Json> options;
  std::optional<bool> stream;
  std::optional<std::string> keep_alive;
  std::optional<Json> tools;
  std::optional<bool> think;

  OJson to_json() const;
};

// One reply object of /api/chat.
struct ChatChunk {
  std::string model;
  std::string created_at;  // RFC 3339 text as the server sent it (validated)
  std::optional<ChatTurn> message;
  bool done = false;
  std::optional<std::uint64_t> total_duration;
  std::optional<std::uint64_t> load_duration;
  std::optional<std::uint64_t> prompt_eval_count;
  std::optional<std::uint64_t> prompt_eval_duration;
  std::optional<std::uint64_t> eval_count;
  std::optional<std::uint64_t> eval_duration;

  // Strict: unknown keys ignored, missing required keys and wrong types fail. Throws JsonError.
  static ChatChunk from_json(const Json& v);
};

}  // namespace corvala
