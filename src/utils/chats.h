// The two roads of a prompt submission, one answer (normal) and agents taking turns (h2h), and the
// regeneration of an answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "call/call.h"
#include "chat_gen/turn.h"
#include "json/json.h"
#include "runtime/cancel.h"

namespace corvala {

struct AppState;

// The `prompt` argument: an object, or an array of its three fields in order.
struct IncomingUserPrompt {
  std::string text;
  std::optional<std::vector<std::string>> image_paths;
  std::optional<bool> use_system_prompt;

  // Throws JsonError with the reader's text.
  static IncomingUserPrompt from_json(const Json& v);
};

struct SubmitResult {
  std::int64_t id = 0;
  OJson to_json() const;  // {id, dateCreated: now}
};

struct SubmitRequest {
  std::int64_t session_id = 0;
  std::optional<std::int64_t> parent_id;
  IncomingUserPrompt prompt;
  bool reuse_sibling_images = false;
  // Told of each answer the road creates, before the page is.
  AnswerCreated on_answer;
};

// Each road: NotExists when the session (or the parent within it) is not there; the cancel is the
// command's sticky latch. Throw Error.
SubmitResult submit_normal_prompt(AppState& state, const SubmitRequest& req, Channel& channel,
                                  std::shared_ptr<const CancelLatch> cancel);
SubmitResult submit_h2h_prompt(AppState& state, const SubmitRequest& req, Channel& channel,
                               std::shared_ptr<const CancelLatch> cancel);

struct RegenerateRequest {
  std::int64_t session_id = 0;
  std::int64_t chat_id = 0;  // an answer to copy, or a prompt to answer anew
  std::optional<std::string> model;
  // Told of the new answer before the page is.
  AnswerCreated on_answer;
  // Called once the new answer is committed, before its generation starts.
  std::function<void()> on_committed;
};

// A new answer in place of an existing one: a copy of an answer as its selected sibling, or a new
// answer under a prompt with the model and agent of one of its answers; generated with `model`, or
// the session's current model. NotExists for a chat that is not the session's (or a prompt without
// an answer), InvalidRole for a system or tool chat; the relayed "failure" as Message, and
// ChatHalted when the generation did not finish. Throws Error.
SubmitResult regenerate_answer(AppState& state, const RegenerateRequest& req, Channel& channel,
                               std::shared_ptr<const CancelLatch> cancel);

}  // namespace corvala
