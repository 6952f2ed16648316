// An HTTP client over libcurl: whole and streamed requests, idle connections kept for reuse,
// and streamed requests that a cancel latch interrupts at once.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/cancel.h"

namespace corvala::http {

struct Request {
  std::string method = "GET";       // "GET", "POST", "DELETE", ...
  std::string url;                  // absolute URL as sent
  std::optional<std::string> body;  // sent as "application/json"
  // Time allowed to connect, and for the whole transfer; 0 means no limit.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds timeout{0};
  // Only the status matters: the transfer ends with the reply's head, its body is not awaited.
  bool status_only = false;
};

struct Response {
  long status = 0;
  std::string content_type;  // empty when the reply has none
  std::string body;
};

// A transport failure. `Connect`: no connection (it could not be made in time, or the request
// could not be sent); `Read`: the reply began but its body could not be read; `TimedOut`: the
// connection was made but the reply did not come within the request's time-out.
class TransportError : public std::exception {
 public:
  enum class Stage { Connect, Read, TimedOut };
  TransportError(Stage s, std::string message) : stage(s), message(std::move(message)) {}
  const char* what() const noexcept override { return message.c_str(); }
  Stage stage;
  std::string message;
};

enum class StreamOutcome {
  Finished,  // the body ended
  Stopped,   // the data callback returned false
  Canceled,  // the cancel latch fired; the connection was closed
};

class Client {
 public:
  explicit Client(std::string user_agent);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& user_agent() const { return user_agent_; }

  // Sends the request and reads the whole reply. Throws TransportError.
  Response perform(const Request& req) const;

  // Sends the request and hands each piece of the body to `on_data` as it arrives (after the
  // status line and headers). `status` receives the reply's status when there is one.
  // Throws TransportError; a read failure is thrown only after the pieces that did arrive. An
  // exception thrown by `on_data` stops the transfer and is rethrown once it is cleaned up.
  StreamOutcome stream(const Request& req, const std::function<bool(std::string_view)>& on_data,
                       const CancelLatch* cancel, long* status = nullptr) const;

  // "libcurl/<version>", the version the program was built with
  static std::string library_version();

  struct Pool;  // idle multi handles; internal to the client

 private:
  std::string user_agent_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace corvala::http
