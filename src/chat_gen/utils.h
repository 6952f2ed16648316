// Inserting the nodes of a turn, and running one generation with its relay to the channel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "call/call.h"
#include "db/connection.h"
#include "responses/llm_streams.h"

namespace corvala {

class ImageBatch;

// A user node with its images (a sibling's when `reuse_sibling_images` and none are given);
// sends "userPrompt". Returns the new id. Throws DbQuery, Shell or the image store's error.
std::int64_t insert_user_prompt(db::Connection& tx, std::int64_t session_id, std::optional<std::int64_t> parent,
                                const std::string& text, const std::optional<std::vector<std::string>>& image_paths,
                                bool reuse_sibling_images, Channel& channel, ImageBatch& images);

// Called with a new answer's id before the page hears of it.
using AnswerCreated = std::function<void(std::int64_t answer_id)>;

// An empty, unfinished answer; calls `created` (when set), then sends "responseInfo".
std::int64_t insert_response(db::Connection& tx, std::int64_t session_id, std::optional<std::int64_t> parent,
                             std::optional<std::int64_t> agent, const std::string& model, Channel& channel,
                             const AnswerCreated& created = {});

// A system node; sends "systemPrompt" with "<name>: <content>" when a name is given.
std::int64_t insert_system_prompt(db::Connection& tx, std::int64_t session_id, std::optional<std::int64_t> parent,
                                  std::optional<std::int64_t> agent, const std::string& content, bool completed,
                                  const std::optional<std::string>& name, Channel& channel);

struct GenerationResult {
  bool done = false;                   // "done" was relayed
  std::optional<std::string> failure;  // the text of a relayed "failure"
};

// Runs the generation on a detached task and relays its messages to `channel` until a closing
// message has gone out and nothing is left, or the task has ended. With `wait_for_save`, returns
// only once the task has ended. Throws Shell when the channel refuses.
GenerationResult stream_generation(GenerationInputs inputs, Channel& channel, bool wait_for_save = false);

}  // namespace corvala
