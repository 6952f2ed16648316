#include "responses/llm_streams.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "base/text.h"
#include "errors/error.h"
#include "image/store.h"
#include "responses/tree.h"
#include "time/rfc3339.h"

namespace corvala {

namespace {

OJson typed(const char* type) {
  OJson o = OJson::object();
  o["type"] = type;
  return o;
}

std::int64_t now_seconds() { return utc_now().unix_seconds; }

std::int64_t millis(const DateTime& t) {
  return t.unix_seconds * 1000 + static_cast<std::int64_t>(t.nanos / 1'000'000);
}

std::optional<std::int64_t> to_signed(const std::optional<std::uint64_t>& v) {
  if (!v || *v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

}  // namespace

StreamEvent StreamEvent::user_prompt(std::int64_t id, const std::optional<std::vector<std::string>>& images,
                                     std::int64_t timestamp) {
  OJson o = typed("userPrompt");
  o["id"] = id;
  o["images"] = images ? OJson(*images) : OJson(nullptr);
  o["timestamp"] = timestamp;
  return {Kind::UserPrompt, std::move(o)};
}

StreamEvent StreamEvent::response_info(std::int64_t id) {
  OJson o = typed("responseInfo");
  o["id"] = id;
  return {Kind::ResponseInfo, std::move(o)};
}

StreamEvent StreamEvent::system_prompt(std::int64_t id, const std::string& text) {
  OJson o = typed("systemPrompt");
  o["id"] = id;
  o["text"] = text;
  return {Kind::SystemPrompt, std::move(o)};
}

StreamEvent StreamEvent::text(const std::string& chunk) {
  OJson o = typed("text");
  o["chunk"] = chunk;
  return {Kind::Text, std::move(o)};
}

StreamEvent StreamEvent::thought_begin() { return {Kind::ThoughtBegin, typed("thoughtBegin")}; }

StreamEvent StreamEvent::thought_end(std::optional<std::int64_t> thought_for) {
  OJson o = typed("thoughtEnd");
  o["thoughtFor"] = opt_json(thought_for);
  return {Kind::ThoughtEnd, std::move(o)};
}

StreamEvent StreamEvent::done(const ChatMetrics& m) {
  OJson o = typed("done");
  o["totalDuration"] = opt_json(m.total_duration);
  o["loadDuration"] = opt_json(m.load_duration);
  o["promptEvalCount"] = opt_json(m.prompt_eval_count);
  o["promptEvalDuration"] = opt_json(m.prompt_eval_duration);
  o["evalCount"] = opt_json(m.eval_count);
  o["evalDuration"] = opt_json(m.eval_duration);
  return {Kind::Done, std::move(o)};
}

StreamEvent StreamEvent::failure(const std::string& message) {
  OJson o = typed("failure");
  o["message"] = message;
  return {Kind::Failure, std::move(o)};
}

StreamEvent StreamEvent::canceled() {
  OJson o = typed("canceled");
  o["message"] = "Canceled by user.";
  return {Kind::Canceled, std::move(o)};
}

std::vector<ChatTurn> history_to_chat_messages(const std::vector<ChatRow>& rows,
                                               const std::map<std::int64_t, std::vector<std::string>>& images) {
  std::vector<ChatTurn> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    ChatTurn t;
    t.role = r.role;
    t.content = r.content;
    if (auto it = images.find(r.id); it != images.end()) t.images = it->second;
    t.thinking = r.thoughts;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<ChatRow> load_history(db::Connection& conn, std::int64_t session_id, std::int64_t answer_id) {
  std::vector<ChatRow> out;
  for (auto& r : current_branch(conn, session_id, std::nullopt, std::nullopt)) {
    if (r.id == answer_id) break;
    if (!r.completed) continue;
    out.push_back(std::move(r));
  }
  return out;
}

void save_response(db::Pool& pool, std::int64_t answer_id, std::int64_t session_id, PartialResponse& partial) {
  const auto completion = partial.completion.value_or(std::make_pair(now_seconds(), true));
  auto conn = pool.acquire();
  db::Transaction tx(*conn);
  // The session (or the answer) was deleted meanwhile; its id may already name another row.
  if (!update_answer(*conn, answer_id, session_id, completion.first, completion.second, partial.content)) {
    throw Error(Error::Kind::NotExists);
  }
  const std::string thoughts = trim_unicode_whitespace(partial.thoughts);
  if (!thoughts.empty()) save_thoughts(*conn, answer_id, thoughts, partial.thought_for);
  if (const auto& m = partial.metrics) {
    const StoredMetrics stored{to_signed(m->total_duration),    to_signed(m->load_duration),
                               to_signed(m->prompt_eval_count), to_signed(m->prompt_eval_duration),
                               to_signed(m->eval_count),        to_signed(m->eval_duration)};
    const bool any = stored.total_duration || stored.load_duration || stored.prompt_eval_count ||
                     stored.prompt_eval_duration || stored.eval_count || stored.eval_duration;
    if (any) save_metrics(*conn, answer_id, stored);
  }
  tx.commit();
  // Stored: a later save of the same answer writes them only when they are given anew.
  partial.thought_for.reset();
  partial.metrics.reset();
}

bool save_unfinished_text(db::Pool& pool, std::int64_t answer_id, std::int64_t session_id,
                          const PartialResponse& partial) {
  try {
    auto conn = pool.acquire();
    // A database kept busy skips this save rather than holding up the stream for long; the next
    // one comes soon.
    const int busy_timeout = conn->busy_timeout();
    conn->set_busy_timeout(int(kInterimSaveBusyWait.count()));
    struct Restore {
      db::Connection& c;
      int ms;
      ~Restore() { c.set_busy_timeout(ms); }
    } restore{*conn, busy_timeout};
    db::Transaction tx(*conn);
    if (!update_unfinished_answer(*conn, answer_id, session_id, partial.content)) return false;
    const std::string thoughts = trim_unicode_whitespace(partial.thoughts);
    if (!thoughts.empty()) save_thoughts(*conn, answer_id, thoughts, partial.thought_for);
    tx.commit();
    return true;
  } catch (const Error&) {
    return false;
  }
}

namespace {

// How the reading of one reply ended.
struct ReadState {
  std::optional<DateTime> thought_start;
  std::optional<std::int64_t> last_chunk_time;
  bool finished = false;                    // the final chunk was handled
  bool canceled = false;                    // the cancel fired while queueing
  bool refused = false;                     // the queue refused a message
  std::optional<std::string> stream_error;  // the text to report for a broken or refused reply
  bool undecodable = false;                 // stream_error comes from a line that is no chat chunk nor error object
};

// Queues one message of the reply; false when the reading must stop. The messages of one
// transport piece reach the relay together, at the piece's end.
bool queue_event(EventQueue& queue, const CancelLatch* cancel, StreamEvent ev, ReadState& st) {
  switch (queue.send(std::move(ev), cancel, EventQueue::Wake::Later)) {
    case EventQueue::SendResult::Sent: return true;
    case EventQueue::SendResult::Canceled: st.canceled = true; return false;
    case EventQueue::SendResult::Closed: st.refused = true; return false;
  }
  return false;
}

// Takes the text of one message: its thinking first (opening a phase), then its answer text
// (closing an open phase). Empty thinking counts only on a chunk that carries nothing else; a
// plain answer chunk counts even when empty. On the final chunk only text that is there counts:
// its usual empty message sends nothing and leaves a thinking phase open.
bool take_message(const ChatTurn& msg, const DateTime& at, bool final_chunk, EventQueue& queue,
                  const CancelLatch* cancel, PartialResponse& partial, ReadState& st) {
  const bool thinking = msg.thinking && !(msg.thinking->empty() && (final_chunk || !msg.content.empty()));
  if (thinking) {
    if (!st.thought_start) {
      st.thought_start = at;
      if (!queue_event(queue, cancel, StreamEvent::thought_begin(), st)) return false;
    }
    partial.thoughts += *msg.thinking;
    if (!queue_event(queue, cancel, StreamEvent::text(*msg.thinking), st)) return false;
  }
  const bool answer = (thinking || final_chunk) ? !msg.content.empty() : true;
  if (!answer) return true;
  if (st.thought_start) {
    const std::int64_t ms = millis(at) - millis(*st.thought_start);
    partial.thought_for = ms;
    st.thought_start.reset();
    if (!queue_event(queue, cancel, StreamEvent::thought_end(ms), st)) return false;
  }
  partial.content += msg.content;
  return queue_event(queue, cancel, StreamEvent::text(msg.content), st);
}

bool handle_chunk(const ChatChunk& chunk, EventQueue& queue, const CancelLatch* cancel, PartialResponse& partial,
                  ReadState& st) {
  const DateTime at = parse_rfc3339(chunk.created_at);
  if (chunk.done) {
    // The final chunk can carry the completion's last text; it goes out before "done", which is
    // sent once the answer is stored.
    if (chunk.message && !take_message(*chunk.message, at, true, queue, cancel, partial, st)) return false;
    partial.metrics = ChatMetrics{chunk.total_duration,       chunk.load_duration, chunk.prompt_eval_count,
                                  chunk.prompt_eval_duration, chunk.eval_count,    chunk.eval_duration};
    st.last_chunk_time = at.unix_seconds;
    st.finished = true;
    return false;
  }
  if (chunk.message && !take_message(*chunk.message, at, false, queue, cancel, partial, st)) return false;
  st.last_chunk_time = at.unix_seconds;
  return true;
}

// Saves the answer, waiting and trying again for as long as the database is busy: an answer
// the user has seen is not given up for a busy moment. Throws the first other failure.
void save_until_stored(const GenerationInputs& in, PartialResponse& partial) {
  auto pause = kSaveRetryFirstPause;
  for (;;) {
    try {
      save_response(*in.pool, in.answer_id, in.session_id, partial);
      return;
    } catch (const Error& e) {
      if (!e.db_busy()) throw;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kSaveRetryLongestPause);
  }
}

// Stores the answer, then queues the message that closes the stream; when the answer cannot be
// stored, the closing message is a "failure" with the reason, and the failure is rethrown.
void store_then_close(const GenerationInputs& in, EventQueue& queue, PartialResponse& partial, StreamEvent closing) {
  try {
    save_until_stored(in, partial);
  } catch (const Error& e) {
    queue.send(StreamEvent::failure(e.message()));
    throw;
  }
  if (queue.send(std::move(closing)) != EventQueue::SendResult::Sent) throw Error(Error::Kind::ChanSend);
}

// Ends an unfinished answer: what arrived is stored as not completed, then the closing message.
void end_early(const GenerationInputs& in, EventQueue& queue, PartialResponse& partial, StreamEvent closing) {
  partial.completion = std::make_pair(now_seconds(), false);
  partial.metrics.reset();
  store_then_close(in, queue, partial, std::move(closing));
}

}  // namespace

void run_generation(const GenerationInputs& in, EventQueue& queue, HistoryView view) {
  const CancelLatch* cancel = in.cancel.get();
  PartialResponse partial;

  // A cancel that came before the generation started: no request at all.
  if (cancel && cancel->is_set()) {
    end_early(in, queue, partial, StreamEvent::canceled());
    return;
  }

  ChatCall call;
  call.model = in.model;
  try {
    std::vector<ChatRow> history;
    std::map<std::int64_t, std::vector<std::string>> images;
    {
      auto conn = in.pool->acquire();
      history = load_history(*conn, in.session_id, in.answer_id);
      if (in.speaking_agent && view) history = view(std::move(history), *in.speaking_agent);
      for (const auto& r : history) {
        if (!r.image_count || *r.image_count <= 0) continue;
        std::vector<std::string> texts;
        for (auto& p : load_prompt_images(*conn, r.id, std::nullopt)) texts.push_back(std::move(p.base64));
        if (!texts.empty()) images.emplace(r.id, std::move(texts));
      }
    }
    call.messages = history_to_chat_messages(history, images);
  } catch (const Error& e) {
    // The answer keeps its inserted state; the page still learns that nothing will come.
    queue.send(StreamEvent::failure(e.message()));
    throw;
  }

  ReadState st;
  StreamEnd end = StreamEnd::Finished;
  long status = 0;
  // What arrived is written down every few seconds, so a crash keeps most of it.
  auto next_interim_save = std::chrono::steady_clock::now() + kInterimSaveEvery;
  std::size_t saved_bytes = 0;
  try {
    end = in.client.chat_stream(
        call,
        [&](StreamItem<ChatChunk>&& item) {
          if (!item.ok()) {
            const OllamaError* o = item.error().ollama();
            if (item.server_error) {
              st.stream_error = *item.server_error;
            } else if (o && o->kind == OllamaError::Kind::JsonDecoding) {
              st.stream_error = item.error().message();
              st.undecodable = true;
            } else if (!st.stream_error) {
              st.stream_error = item.error().message();  // the reply broke off
            }
            return false;
          }
          if (!handle_chunk(item.get(), queue, cancel, partial, st)) return false;
          const std::size_t arrived = partial.content.size() + partial.thoughts.size();
          if (arrived != saved_bytes && std::chrono::steady_clock::now() >= next_interim_save) {
            if (save_unfinished_text(*in.pool, in.answer_id, in.session_id, partial)) saved_bytes = arrived;
            next_interim_save = std::chrono::steady_clock::now() + kInterimSaveEvery;
          }
          return true;
        },
        cancel, &status, [&] { queue.wake(); });
  } catch (const Error& e) {
    if (!st.finished && !st.canceled && !st.refused) {
      // The request could not be sent: nothing arrived, the row keeps its inserted state.
      queue.send(StreamEvent::failure(e.message()));
      throw;
    }
  }

  if (st.finished) {
    // The reply ended with its final chunk: it is stored whatever comes now (a late cancel does
    // not lose an answer that arrived whole), and only then reported done.
    partial.completion = std::make_pair(*st.last_chunk_time, true);
    const StreamEvent done = StreamEvent::done(*partial.metrics);
    store_then_close(in, queue, partial, done);
    return;
  }
  if (st.refused) throw Error(Error::Kind::ChanSend);
  if (st.canceled || end == StreamEnd::Canceled || (cancel && cancel->is_set() && !st.stream_error)) {
    end_early(in, queue, partial, StreamEvent::canceled());
    return;
  }
  const bool error_status = status >= 400;
  if (st.stream_error && !(st.undecodable && error_status)) {
    end_early(in, queue, partial, StreamEvent::failure(*st.stream_error));
    return;
  }
  // The body ended without the final chunk, or an error status came without an answer or the
  // server's own text: the answer is not complete.
  const Error early = error_status ? Error(OllamaError::reply_status(static_cast<std::uint16_t>(status)))
                                   : Error(OllamaError::of(OllamaError::Kind::EndedEarly));
  end_early(in, queue, partial, StreamEvent::failure(early.message()));
}

}  // namespace corvala
