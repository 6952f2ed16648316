// Named events with listeners. An emit reaches the listeners armed at that moment.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace corvala {

class EventBus {
 public:
  // The payload is the event's JSON text ("null" when it carries none).
  using Handler = std::function<void(const std::string& payload)>;
  using ListenerId = std::uint64_t;

  ListenerId listen(std::string event, Handler handler);
  // Fires at most once, then removes itself.
  ListenerId listen_once(std::string event, Handler handler);
  // Removes a listener; false when it had fired once already or was never armed.
  bool unlisten(ListenerId id);
  // Calls every listener of `event` armed now, outside the bus lock. Returns how many.
  std::size_t emit(const std::string& event, const std::string& payload = "null");

  std::size_t listener_count() const;
  std::size_t listener_count(const std::string& event) const;

 private:
  struct Listener {
    std::string event;
    Handler handler;
    bool once;
  };
  mutable std::mutex mu_;
  std::map<ListenerId, Listener> listeners_;
  ListenerId next_id_ = 1;
};

// Removes its listener when it goes out of scope, whatever the way out.
class ListenerGuard {
 public:
  ListenerGuard(EventBus& bus, EventBus::ListenerId id) : bus_(&bus), id_(id) {}
  ListenerGuard(const ListenerGuard&) = delete;
  ListenerGuard& operator=(const ListenerGuard&) = delete;
  ~ListenerGuard() {
    if (bus_) bus_->unlisten(id_);
  }

 private:
  EventBus* bus_;
  EventBus::ListenerId id_;
};

}  // namespace corvala
