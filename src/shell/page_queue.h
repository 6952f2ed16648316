// The one FIFO from any thread to the page: channel messages, event deliveries and the final
// replies of calls, in the order they were sent. The main thread drains it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "call/call.h"
#include "json/json.h"

namespace corvala::shell {

struct PageItem {
  enum class Kind {
    Message,  // `text` is one element of a delivery batch (a JSON object text)
    Reply,    // the final reply of call `call_id`; `text` is {"ok":...} or {"err":...}
  };
  Kind kind = Kind::Message;
  std::uint64_t call_id = 0;
  std::string text;
};

class PageQueue {
 public:
  // `wake` runs (on the pushing thread) when the queue turns non-empty; the owner then arranges
  // for drain() on its own thread.
  explicit PageQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  void push(PageItem item);
  void push_all(std::vector<PageItem> items);
  // Everything queued, oldest first; the next push wakes again.
  std::vector<PageItem> take_all();

  // The page's document generation: a new document makes the older channels stale.
  std::uint64_t generation() const { return generation_.load(); }
  void next_generation() { generation_.fetch_add(1); }

 private:
  std::function<void()> wake_;
  std::mutex mu_;
  std::vector<PageItem> items_;
  bool woken_ = false;
  std::atomic<std::uint64_t> generation_{0};
};

// One element of a delivery batch for channel `id`: {"c":id,"m":<message>}.
std::string channel_item(std::uint64_t id, const std::string& message_json);
// One element for page listener `handler`: {"h":handler,"e":event,"p":<payload>}.
std::string event_item(std::uint64_t handler, const std::string& event, const std::string& payload_json);
// A JSON array text of elements.
std::string batch_text(const std::vector<std::string>& elements);
// The reply texts, wrapped around the JSON in place (a branch reply runs to megabytes).
std::string ok_reply(std::string result_json);
std::string err_reply(std::string error_json);

// A reply of at least this size goes to a page that can fetch it as a file (through the page
// extension); the script-message reply then only names it (shell/held_replies.h).
inline constexpr std::size_t kHeldReplyBytes = std::size_t{1} << 20;

// The channel ids that the arguments reference ("__CHANNEL__:<id>" strings, at any depth).
std::set<std::uint64_t> referenced_channels(const Json& args);

// A page call: the answer and its channels' messages go through the page queue.
class BridgeCall final : public Call {
 public:
  BridgeCall(std::shared_ptr<PageQueue> queue, std::uint64_t call_id, const Json& args);
  void resolve(std::string json) override;
  void reject(std::string json) override;
  std::shared_ptr<Channel> channel(std::uint64_t id) override;

 private:
  void answer(std::string text);
  std::shared_ptr<PageQueue> queue_;
  std::uint64_t call_id_;
  std::set<std::uint64_t> channels_;
  std::uint64_t generation_;
  std::atomic<bool> done_{false};
};

}  // namespace corvala::shell

namespace corvala::shell {

// Turns drained items into page deliveries: consecutive messages become one batch; a reply is
// handed out only after every batch queued before it was delivered, so a call's channel
// messages always reach the page before its answer. While batches run in the page, what
// arrives waits and goes out as the next batch, so a fast stream costs the page few, large
// deliveries rather than many small ones; and batches of messages start at least `spacing`
// apart (the first after a pause at once), so a model writing a thousand pieces a second
// reaches the page a batch per few milliseconds, not a call per piece. Main thread only.
class PagePump {
 public:
  using Clock = std::chrono::steady_clock;

  class Sink {
   public:
    virtual ~Sink() = default;
    // Sends one batch (a JSON array text); the owner calls delivered(id) once it ran in the page.
    virtual void deliver(std::string batch, std::uint64_t id) = 0;
    virtual void reply(const PageItem& item) = 0;
    // Asks for resume() after `delay`, on the main thread.
    virtual void resume_after(std::chrono::milliseconds delay) = 0;
  };

  static constexpr std::chrono::milliseconds kSpacing{8};

  explicit PagePump(Sink& sink, std::size_t max_batch_bytes = 4 << 20, std::chrono::milliseconds spacing = kSpacing,
                    std::function<Clock::time_point()> now = &Clock::now)
      : sink_(sink), max_batch_(max_batch_bytes), spacing_(spacing), now_(std::move(now)) {}

  void drain(std::vector<PageItem> items);
  void delivered(std::uint64_t id);
  // The delay asked for by resume_after has passed.
  void resume();
  std::size_t in_flight() const { return in_flight_.size() + waiting_.size(); }

 private:
  struct Delivery {
    std::uint64_t id;
    std::vector<PageItem> replies;
    bool done = false;
  };
  Sink& sink_;
  std::size_t max_batch_;
  std::chrono::milliseconds spacing_;
  std::function<Clock::time_point()> now_;
  void pump();
  void send_waiting(bool may_batch);
  void release(std::vector<PageItem> replies);
  // A batch is one task in the page: kept short enough that the page still paints between them;
  // two in flight keep the page busy while the next one travels.
  static constexpr std::size_t kMaxBatchMessages = 4096;
  static constexpr std::size_t kMaxInFlight = 2;
  std::uint64_t next_id_ = 1;
  std::deque<Delivery> in_flight_;
  std::optional<Clock::time_point> last_batch_;
  bool resume_asked_ = false;
  std::vector<PageItem> waiting_;  // arrived while a batch was in the page
};

}  // namespace corvala::shell
