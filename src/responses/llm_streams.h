// One generation of an answer: the history sent to the server, the streamed reply turned into
// channel messages, and the save of the answer with its thinking and figures.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/pool.h"
#include "json/json.h"
#include "models/chat.h"
#include "ollama/chat.h"
#include "ollama/client.h"
#include "runtime/bounded_queue.h"
#include "runtime/cancel.h"

namespace corvala {

// The server's figures of the final chunk.
struct ChatMetrics {
  std::optional<std::uint64_t> total_duration;
  std::optional<std::uint64_t> load_duration;
  std::optional<std::uint64_t> prompt_eval_count;
  std::optional<std::uint64_t> prompt_eval_duration;
  std::optional<std::uint64_t> eval_count;
  std::optional<std::uint64_t> eval_duration;
};

// A message on a generation channel; `json` starts with "type".
struct StreamEvent {
  enum class Kind { UserPrompt, ResponseInfo, SystemPrompt, Text, ThoughtBegin, ThoughtEnd, Done, Failure, Canceled };
  Kind kind;
  OJson json;

  static StreamEvent user_prompt(std::int64_t id, const std::optional<std::vector<std::string>>& images,
                                 std::int64_t timestamp);
  static StreamEvent response_info(std::int64_t id);
  static StreamEvent system_prompt(std::int64_t id, const std::string& text);
  static StreamEvent text(const std::string& chunk);
  static StreamEvent thought_begin();
  static StreamEvent thought_end(std::optional<std::int64_t> thought_for);
  static StreamEvent done(const ChatMetrics& m);
  static StreamEvent failure(const std::string& message);
  static StreamEvent canceled();

  std::string dump() const { return json.dump(); }
};

inline constexpr std::size_t kGenerationQueueCapacity = 32;
using EventQueue = BoundedQueue<StreamEvent>;

// The answer under construction. One generation thread owns it: the reader, the outcome
// handling and the save run one after the other on that thread.
struct PartialResponse {
  std::string content;
  std::string thoughts;
  std::optional<std::int64_t> thought_for;                  // milliseconds
  std::optional<std::pair<std::int64_t, bool>> completion;  // (Unix seconds, completed)
  std::optional<ChatMetrics> metrics;
};

// What one generation needs.
struct GenerationInputs {
  std::optional<std::int64_t> speaking_agent;
  OllamaClient client;
  std::string model;
  std::shared_ptr<db::Pool> pool;
  std::int64_t answer_id = 0;
  // The command's sticky cancel; null when nothing can cancel this generation.
  std::shared_ptr<const CancelLatch> cancel;
  std::int64_t session_id = 0;
};

// The history rows as chat messages; `images` holds the Base64 texts per row id.
std::vector<ChatTurn> history_to_chat_messages(const std::vector<ChatRow>& rows,
                                               const std::map<std::int64_t, std::vector<std::string>>& images);

// The completed rows of the session's current branch above the answer; unfinished rows are left
// out while the walk goes on below them. Throws DbQuery.
std::vector<ChatRow> load_history(db::Connection& conn, std::int64_t session_id, std::int64_t answer_id);

// Writes the answer row (only while it is still a row of `session_id`), its thinking and its
// figures in one transaction. Throws DbQuery, or NotExists when the row is gone; a failed save
// leaves `partial` as it was, so it can be tried again.
void save_response(db::Pool& pool, std::int64_t answer_id, std::int64_t session_id, PartialResponse& partial);

// Writes the text and thinking that arrived so far into the answer row while it is unfinished,
// waiting no longer than kInterimSaveBusyWait for a busy database; false when nothing was written.
bool save_unfinished_text(db::Pool& pool, std::int64_t answer_id, std::int64_t session_id,
                          const PartialResponse& partial);

// How often a streaming answer's text is written down as unfinished, and how long such a save
// waits for a busy database before it is skipped.
inline constexpr std::chrono::seconds kInterimSaveEvery{2};
inline constexpr std::chrono::milliseconds kInterimSaveBusyWait{250};
// Pauses between saves of a finished answer while the database is busy: doubling up to the
// longest, for as long as the program runs.
inline constexpr std::chrono::milliseconds kSaveRetryFirstPause{100};
inline constexpr std::chrono::milliseconds kSaveRetryLongestPause{5000};

// The history as the speaking agent of an h2h turn sees it.
using HistoryView = std::vector<ChatRow> (*)(std::vector<ChatRow> rows, std::int64_t speaking_agent);

// Builds the history (through `view` when an agent speaks), streams the reply into `queue` and
// saves the answer. Throws the error that ended the generation.
void run_generation(const GenerationInputs& in, EventQueue& queue, HistoryView view);

}  // namespace corvala
