// The writer of a turn: its nodes, each under the one before, reported on the channel as they are
// stored, and the generation of its answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "call/call.h"
#include "chat_gen/utils.h"
#include "db/pool.h"
#include "ollama/client.h"
#include "runtime/cancel.h"

namespace corvala {

// A system node. The message reads "<name>: <content>" when a name is given.
struct SystemPromptNode {
  std::string_view content;
  std::optional<std::int64_t> agent;
  std::optional<std::string> name;
};

// A user node. Its images are `image_paths`, or with `reuse_sibling_images` and none given those
// of the newest node already under the same parent.
struct UserPromptNode {
  std::string_view text;
  std::optional<std::vector<std::string>> image_paths;
  bool reuse_sibling_images = false;
};

// An empty, unfinished answer.
struct AnswerNode {
  std::string model;
  std::optional<std::int64_t> agent;
};

// An unfinished copy of an answer, added as its selected sibling: role, content, parent and agent
// are the copied chat's; its model row is a copy of the chat's, `model` when given.
struct CopiedAnswer {
  std::int64_t chat_id = 0;
  std::optional<std::string> model;
};

// What the generation of the written answer needs besides the turn itself.
struct AnswerGeneration {
  OllamaClient client;
  std::string model;
  std::optional<std::int64_t> speaking_agent;  // an h2h turn's agent, whose view of the history is sent
  // The command's sticky cancel; null when nothing can cancel the generation.
  std::shared_ptr<const CancelLatch> cancel;
  bool wait_for_save = false;  // return only once the answer is saved
};

// Called with a new answer's id before the page hears of it.
using AnswerCreated = std::function<void(std::int64_t answer_id)>;

// Writes a chain of nodes of one session: each node hangs under the one written before it (the
// first under the parent the writer starts with) and goes out on the channel right after its
// insert. Nodes are written inside a transaction the writer holds from begin() to commit(); one
// left open when the writer goes (an error on the way) is rolled back, and the writer is not used
// after such an error. A head-to-head run writes all its turns with one writer, one transaction
// each. Node methods throw DbQuery, Shell, or the image store's error.
class TurnWriter {
 public:
  TurnWriter(std::shared_ptr<db::Pool> pool, std::int64_t session_id, std::optional<std::int64_t> parent,
             Channel& channel, AnswerCreated on_answer = {});
  TurnWriter(const TurnWriter&) = delete;
  TurnWriter& operator=(const TurnWriter&) = delete;
  ~TurnWriter();

  // Takes a pooled connection and begins a write transaction on it. Throws DbQuery.
  void begin();
  // The connection of the open transaction, for the reads that decide what to write.
  db::Connection& connection();

  std::int64_t system_prompt(const SystemPromptNode& node);  // sends "systemPrompt"
  std::int64_t user_prompt(const UserPromptNode& node);      // sends "userPrompt"
  // Both call `on_answer`, then send "responseInfo".
  std::int64_t answer(const AnswerNode& node);
  std::int64_t copied_answer(const CopiedAnswer& node);

  // Commits, lets go of the pasted images the nodes consumed and gives the connection back.
  void commit();

  // The node the next one hangs under: the last written, or the starting parent.
  std::optional<std::int64_t> parent() const { return parent_; }

  // Generates the last answer written, once committed, relaying its messages to the channel
  // (stream_generation). Throws Shell when the channel refuses.
  GenerationResult generate(AnswerGeneration generation);

 private:
  struct Open;
  Open& open();
  std::int64_t answered(std::int64_t id);

  std::shared_ptr<db::Pool> pool_;
  std::int64_t session_id_;
  std::optional<std::int64_t> parent_;
  std::optional<std::int64_t> answer_;
  Channel& channel_;
  AnswerCreated on_answer_;
  std::unique_ptr<Open> open_;
};

}  // namespace corvala
