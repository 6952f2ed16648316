#include "commands/models/pull.h"

#include <mutex>

#include "app_state/app_state.h"
#include "base/text.h"
#include "errors/error.h"
#include "ollama/models.h"
#include "runtime/bounded_queue.h"
#include "runtime/cancel.h"
#include "runtime/task_pool.h"

namespace corvala {

namespace {

constexpr const char* kPullId = "pull";

// What one pull's task and its command share.
struct PullShared {
  BoundedQueue<PullProgress> queue{kPullQueueCapacity};
  CancelLatch cancel;
  std::mutex mu;
  std::optional<Error> request_error;  // the request could not be sent; nothing was queued
};

// Reads the progress stream into the queue, then queues exactly one final message (which may
// fail to go in once the command has closed its side).
void pull_task(const std::shared_ptr<AppState>& state, PullShared& sh, const std::string& model) {
  enum class Outcome { Running, Finished, Failed, Canceled, QueueGone };
  Outcome outcome = Outcome::Running;
  std::string failure;

  // A cancel wins over a line or the end that is ready at the same moment.
  // Progress of one transport piece goes to the relay together, at the piece's end.
  using Wake = BoundedQueue<PullProgress>::Wake;
  const auto queue = [&](PullProgress msg, Wake wake) {
    if (sh.cancel.is_set()) {
      outcome = Outcome::Canceled;
      return false;
    }
    switch (sh.queue.send(std::move(msg), &sh.cancel, wake)) {
      case BoundedQueue<PullProgress>::SendResult::Sent: return true;
      case BoundedQueue<PullProgress>::SendResult::Canceled: outcome = Outcome::Canceled; return false;
      case BoundedQueue<PullProgress>::SendResult::Closed: outcome = Outcome::QueueGone; return false;
    }
    return false;
  };

  const auto on_item = [&](StreamItem<PullLine>&& item) {
    if (outcome != Outcome::Running) return false;
    if (sh.cancel.is_set()) {
      outcome = Outcome::Canceled;
      return false;
    }
    if (!item.ok()) {
      // A line that is no progress object, or the reply broke off.
      outcome = Outcome::Failed;
      failure = item.server_error ? *item.server_error : item.error().message();
      return false;
    }
    PullLine& line = item.get();
    std::optional<std::uint64_t> total, completed;
    if (line.transfer) {
      total = line.transfer->total;
      completed = line.transfer->completed;
    }
    return queue(PullProgress::in_progress(std::move(line.status), total, completed), Wake::Later);
  };

  try {
    const StreamEnd end = pull_stream(state->ollama_client, model, on_item, &sh.cancel, [&] { sh.queue.wake(); });
    if (outcome == Outcome::Running) {
      if (end == StreamEnd::Canceled || sh.cancel.is_set()) {
        outcome = Outcome::Canceled;
      } else if (queue(PullProgress::success(), Wake::Now)) {
        outcome = Outcome::Finished;
      }
    }
  } catch (const Error& e) {
    if (outcome == Outcome::Running) {
      // No reply head: the command reports this error itself.
      std::lock_guard lock(sh.mu);
      sh.request_error = e;
      return;
    }
    if (outcome != Outcome::Canceled && outcome != Outcome::QueueGone) {
      outcome = Outcome::Failed;
      failure = e.message();
    }
  }

  if (outcome == Outcome::Failed && sh.cancel.is_set()) outcome = Outcome::Canceled;
  switch (outcome) {
    case Outcome::Failed: sh.queue.send(PullProgress::failure(failure)); break;
    case Outcome::Canceled: sh.queue.send(PullProgress::canceled()); break;
    case Outcome::QueueGone: sh.queue.send(PullProgress::failure(Error(Error::Kind::ChanSend).message())); break;
    case Outcome::Running:
    case Outcome::Finished: break;
  }
}

// Closes the queue and stops the task when the command ends, whatever the way out.
struct PullEnd {
  std::shared_ptr<PullShared> sh;
  ~PullEnd() {
    sh->queue.drop();
    sh->cancel.trigger();
  }
};

}  // namespace

std::string pull_cancel_event_name(std::string_view model) {
  std::string out = "cancel-pull/";
  out.reserve(out.size() + model.size());
  for (std::size_t i = 0; i < model.size();) {
    const auto c = static_cast<unsigned char>(model[i]);
    if (c < 0x80) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
      out += keep ? static_cast<char>(c) : '_';
      ++i;
      continue;
    }
    // One replacement per character, however many bytes it takes.
    out += '_';
    i += decode_utf8_at(model, i).length;
  }
  return out;
}

PullProgress PullProgress::in_progress(std::string status, std::optional<std::uint64_t> total,
                                       std::optional<std::uint64_t> completed) {
  return {Type::InProgress, std::move(status), total, completed};
}
PullProgress PullProgress::success() { return {Type::Success, {}, std::nullopt, std::nullopt}; }
PullProgress PullProgress::failure(std::string text) {
  return {Type::Failure, std::move(text), std::nullopt, std::nullopt};
}
PullProgress PullProgress::canceled() { return {Type::Canceled, "Canceled by user", std::nullopt, std::nullopt}; }

OJson PullProgress::to_json() const {
  OJson j = OJson::object();
  switch (type) {
    case Type::InProgress:
      j["type"] = "inProgress";
      j["id"] = kPullId;
      j["message"] = message;
      j["total"] = opt_json(total);
      j["completed"] = opt_json(completed);
      break;
    case Type::Success:
      j["type"] = "success";
      j["id"] = kPullId;
      break;
    case Type::Failure:
      j["type"] = "failure";
      j["id"] = kPullId;
      j["message"] = message;
      break;
    case Type::Canceled:
      j["type"] = "canceled";
      j["id"] = kPullId;
      j["message"] = message;
      break;
  }
  return j;
}

void run_model_pull(EventBus& events, const std::shared_ptr<AppState>& state, const std::string& model,
                    Channel& channel) {
  auto sh = std::make_shared<PullShared>();
  // The listener only fires the latch; a cancel that comes before the task starts stays set.
  const auto listener =
      events.listen_once(pull_cancel_event_name(model), [sh](const std::string&) { sh->cancel.trigger(); });
  ListenerGuard remove_listener(events, listener);
  PullEnd end{sh};

  (void)pull_url(state->ollama_client);  // throws Api(UrlParsing) before anything starts

  spawn_detached([state, sh, model] {
    try {
      pull_task(state, *sh, model);
    } catch (const std::exception& e) {
      sh->queue.send(PullProgress::failure(e.what()));
    }
    sh->queue.finish();
  });

  // What is queued goes on in one hand-over; nothing follows the first final message.
  for (auto batch = sh->queue.recv_all(); !batch.empty(); batch = sh->queue.recv_all()) {
    std::vector<std::string> texts;
    texts.reserve(batch.size());
    bool final = false;
    for (const auto& msg : batch) {
      final = msg.is_final();
      if (final) sh->queue.close();
      texts.push_back(msg.to_json().dump());
      if (final) break;
    }
    channel.send_all(texts);
    if (final) return;
  }
  std::lock_guard lock(sh->mu);
  if (sh->request_error) throw *sh->request_error;
}

}  // namespace corvala
