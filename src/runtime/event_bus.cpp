/*
 * Keeps listeners in a map by rising id and calls those whose event name matches an emit, in the
 * order they registered. One mutex guards the map, and handlers run after it is released, so a
 * handler may itself listen, unlisten or emit.
 */
#include "runtime/event_bus.h"

#include <vector>

namespace corvala {

EventBus::ListenerId EventBus::listen(std::string event, Handler handler) {
  std::lock_guard lock(mu_);
  const auto id = next_id_++;
  listeners_.emplace(id, Listener{std::move(event), std::move(handler), false});
  return id;
}

EventBus::ListenerId EventBus::listen_once(std::string event, Handler handler) {
  std::lock_guard lock(mu_);
  const auto id = next_id_++;
  listeners_.emplace(id, Listener{std::move(event), std::move(handler), true});
  return id;
}

bool EventBus::unlisten(ListenerId id) {
  std::lock_guard lock(mu_);
  return listeners_.erase(id) > 0;
}

std::size_t EventBus::emit(const std::string& event, const std::string& payload) {
  std::vector<Handler> due;
  {
    std::lock_guard lock(mu_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if (it->second.event == event) {
        if (it->second.once) {
          // Taken out under the lock, so that two emits at once cannot both fire it.
          due.push_back(std::move(it->second.handler));
          it = listeners_.erase(it);
          continue;
        }
        due.push_back(it->second.handler);
      }
      ++it;
    }
  }
  // The list is settled by now: a handler unlistened since the lock was released is still called.
  for (auto& h : due) h(payload);
  return due.size();
}

std::size_t EventBus::listener_count() const {
  std::lock_guard lock(mu_);
  return listeners_.size();
}

std::size_t EventBus::listener_count(const std::string& event) const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& [id, l] : listeners_) n += l.event == event ? 1 : 0;
  return n;
}

}  // namespace corvala
