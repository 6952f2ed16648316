/*
 * Carries replies and messages from the code that produces them to the page's sink, without
 * letting a reply overtake messages queued before it. BridgeCall and PageChannel push JSON text
 * into the mutex-guarded PageQueue, which wakes its consumer once per backlog. PagePump takes such
 * items through drain, joins messages into spaced, size-limited batches and attaches later replies
 * to them. The sink must report each batch through delivered, or its replies stay held and its
 * in-flight slot stays taken.
 */
#include "shell/page_queue.h"

#include <charconv>

#include "errors/error.h"

namespace corvala::shell {

void PageQueue::push(PageItem item) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(item));
    if (!woken_) {
      woken_ = true;
      wake = true;
    }
  }
  // Called after the lock is released, so the callback can use the queue without deadlocking on
  // mu_.
  if (wake) wake_();
}

void PageQueue::push_all(std::vector<PageItem> items) {
  if (items.empty()) return;
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (items_.empty()) {
      items_.swap(items);
    } else {
      for (auto& item : items) items_.push_back(std::move(item));
    }
    if (!woken_) {
      woken_ = true;
      wake = true;
    }
  }
  if (wake) wake_();
}

std::vector<PageItem> PageQueue::take_all() {
  std::lock_guard lock(mu_);
  std::vector<PageItem> out;
  out.swap(items_);
  // Reset under the same lock that empties the list, so the next push wakes the consumer again and
  // no item is stranded.
  woken_ = false;
  return out;
}

std::string channel_item(std::uint64_t id, const std::string& message_json) {
  return "{\"c\":" + std::to_string(id) + ",\"m\":" + message_json + "}";
}

// The event name is quoted and escaped through Json, while the payload must already be JSON text:
// 7, a and 1 give {"h":7,"e":"a","p":1}.
std::string event_item(std::uint64_t handler, const std::string& event, const std::string& payload_json) {
  return "{\"h\":" + std::to_string(handler) + ",\"e\":" + Json(event).dump() + ",\"p\":" + payload_json + "}";
}

std::string batch_text(const std::vector<std::string>& elements) {
  // Counts two brackets and a comma per element, one more than needed: "1" and "22" reserve 7 for
  // the 6 characters of [1,22].
  std::size_t n = 2;
  for (const auto& e : elements) n += e.size() + 1;
  std::string out;
  out.reserve(n);
  out.push_back('[');
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i) out.push_back(',');
    out += elements[i];
  }
  out.push_back(']');
  return out;
}

namespace {

std::string wrapped(std::string_view key, std::string json) {
  json.reserve(json.size() + key.size() + 1);
  json.insert(0, key);
  json.push_back('}');
  return json;
}

}  // namespace

std::string ok_reply(std::string result_json) { return wrapped("{\"ok\":", std::move(result_json)); }
std::string err_reply(std::string error_json) { return wrapped("{\"err\":", std::move(error_json)); }

namespace {

void collect_channels(const Json& v, std::set<std::uint64_t>& out, int depth) {
  // The root is depth 0, so references nested more than 64 levels down are not collected.
  if (depth > 64) return;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    const std::string_view prefix(kChannelPrefix);
    if (s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0) {
      std::uint64_t id = 0;
      const char* first = s.data() + prefix.size();
      const char* last = s.data() + s.size();
      auto [ptr, ec] = std::from_chars(first, last, id);
      // The whole rest of the string must be a number that fits: after the prefix, "12" yields 12,
      // while "12x" or an overflowing value is ignored.
      if (ec == std::errc() && ptr == last) out.insert(id);
    }
  } else if (v.is_array() || v.is_object()) {
    for (const auto& e : v) collect_channels(e, out, depth + 1);
  }
}

// Bound to the queue generation its call was made in; once that changes, sending throws instead of
// queueing.
class PageChannel final : public Channel {
 public:
  PageChannel(std::shared_ptr<PageQueue> queue, std::uint64_t id, std::uint64_t generation)
      : queue_(std::move(queue)), id_(id), generation_(generation) {}
  void send(const std::string& json) override {
    if (queue_->generation() != generation_) {
      throw Error(ShellError::channel_closed(id_));
    }
    queue_->push({PageItem::Kind::Message, 0, channel_item(id_, json)});
  }
  void send_all(const std::vector<std::string>& jsons) override {
    if (queue_->generation() != generation_) {
      throw Error(ShellError::channel_closed(id_));
    }
    std::vector<PageItem> items;
    items.reserve(jsons.size());
    for (const auto& json : jsons) items.push_back({PageItem::Kind::Message, 0, channel_item(id_, json)});
    // Pushing the list in one step keeps these messages adjacent and causes at most one wake.
    queue_->push_all(std::move(items));
  }

 private:
  std::shared_ptr<PageQueue> queue_;
  std::uint64_t id_;
  std::uint64_t generation_;
};

}  // namespace

std::set<std::uint64_t> referenced_channels(const Json& args) {
  std::set<std::uint64_t> out;
  collect_channels(args, out, 0);
  return out;
}

// The generation is read through queue_ because the parameter has been moved from, so queue_ must
// be initialised first.
BridgeCall::BridgeCall(std::shared_ptr<PageQueue> queue, std::uint64_t call_id, const Json& args)
    : queue_(std::move(queue)),
      call_id_(call_id),
      channels_(referenced_channels(args)),
      generation_(queue_->generation()) {}

void BridgeCall::answer(std::string text) {
  // The first answer wins; a later resolve or reject does nothing.
  if (done_.exchange(true)) return;
  queue_->push({PageItem::Kind::Reply, call_id_, std::move(text)});
}

void BridgeCall::resolve(std::string json) { answer(ok_reply(std::move(json))); }
void BridgeCall::reject(std::string json) { answer(err_reply(std::move(json))); }

std::shared_ptr<Channel> BridgeCall::channel(std::uint64_t id) {
  // Only ids found in the call's own arguments can be opened; others get null.
  if (!channels_.count(id)) return nullptr;
  return std::make_shared<PageChannel>(queue_, id, generation_);
}

}  // namespace corvala::shell

namespace corvala::shell {

void PagePump::drain(std::vector<PageItem> items) {
  if (waiting_.empty()) {
    waiting_ = std::move(items);
  } else {
    for (auto& item : items) waiting_.push_back(std::move(item));
  }
  pump();
}

void PagePump::pump() {
  while (in_flight_.size() < kMaxInFlight && !waiting_.empty()) {
    // Replies never wait; a batch of messages waits out the spacing since the last one.
    const auto since = last_batch_ ? now_() - *last_batch_ : Clock::duration::max();
    const bool may_batch = since >= spacing_;
    // Past this check, a pass without may_batch has a reply in front, so send_waiting always
    // removes something and the loop ends.
    if (!may_batch && waiting_.front().kind == PageItem::Kind::Message) {
      if (!resume_asked_) {
        resume_asked_ = true;
        // Rounded up so the timer doesn't fire early: 3.2 ms left asks for 4 ms.
        sink_.resume_after(std::chrono::ceil<std::chrono::milliseconds>(spacing_ - since));
      }
      return;
    }
    send_waiting(may_batch);
  }
}

void PagePump::resume() {
  resume_asked_ = false;
  pump();
}

// Sends the next batch of what waits: the messages up to the size limits, carrying the replies
// that came after them; replies with no new batch before them follow the batches in flight, or
// go out at once when there are none. Without `may_batch`, only the replies before the first
// message go.
void PagePump::send_waiting(bool may_batch) {
  std::vector<PageItem> items = std::move(waiting_);
  waiting_.clear();
  std::vector<std::string> batch;
  std::size_t batch_bytes = 0;
  std::vector<PageItem> replies;
  std::size_t i = 0;
  for (; i < items.size(); ++i) {
    auto& item = items[i];
    if (item.kind != PageItem::Kind::Message) {
      replies.push_back(std::move(item));
      continue;
    }
    if (!replies.empty()) {
      // A message after replies ends the batch: m1 m2 r1 m3 sends m1 and m2 with r1 attached, and
      // m3 goes back to waiting.
      if (!batch.empty()) break;
      release(std::move(replies));
      replies.clear();
    }
    if (!may_batch) break;
    // The first message is taken whatever its size, so one larger than max_batch_ still goes,
    // alone.
    if (!batch.empty() && (batch_bytes + item.text.size() > max_batch_ || batch.size() >= kMaxBatchMessages)) break;
    batch_bytes += item.text.size();
    batch.push_back(std::move(item.text));
  }
  if (batch.empty()) {
    release(std::move(replies));
  } else {
    const std::uint64_t id = next_id_++;
    // Recorded before deliver, so a completion for this id finds its entry.
    in_flight_.push_back({id, std::move(replies), false});
    last_batch_ = now_();
    sink_.deliver(batch_text(batch), id);
  }
  for (; i < items.size(); ++i) waiting_.push_back(std::move(items[i]));
}

void PagePump::release(std::vector<PageItem> replies) {
  if (in_flight_.empty()) {
    for (const auto& r : replies) sink_.reply(r);
  } else {
    // The newest batch is the last one these replies must follow.
    for (auto& r : replies) in_flight_.back().replies.push_back(std::move(r));
  }
}

void PagePump::delivered(std::uint64_t id) {
  for (auto& d : in_flight_) {
    if (d.id == id) d.done = true;
  }
  // Batches finish in order: if 2 completes before 1, its replies wait until 1 is done too.
  while (!in_flight_.empty() && in_flight_.front().done) {
    std::vector<PageItem> replies = std::move(in_flight_.front().replies);
    in_flight_.pop_front();
    for (const auto& r : replies) sink_.reply(r);
  }
  pump();
}

}  // namespace corvala::shell
