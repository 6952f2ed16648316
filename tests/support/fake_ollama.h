// A fake Ollama server on 127.0.0.1 (port 0) for tests: scripted replies per method and path,
// written as separate TCP writes with delays, disconnects and silent holds; every request is
// recorded with its headers and body.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvala::testing {

struct Step {
  enum class Kind {
    Write,       // write `data` as one TCP write (one HTTP chunk when chunked)
    Delay,       // sleep `delay`
    Disconnect,  // close the connection at once, mid-body
    Hold,        // send nothing until the client goes away (or the server stops)
  };
  Kind kind = Kind::Write;
  std::string data;
  std::chrono::milliseconds delay{0};

  static Step write(std::string d) { return {Kind::Write, std::move(d), {}}; }
  static Step wait(std::chrono::milliseconds d) { return {Kind::Delay, {}, d}; }
  static Step disconnect() { return {Kind::Disconnect, {}, {}}; }
  static Step hold() { return {Kind::Hold, {}, {}}; }
};

struct Script {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  // Transfer-Encoding: chunked; otherwise Content-Length, counting every Write step (so a Disconnect
  // before a later Write cuts the body short).
  bool chunked = true;
  std::vector<Step> steps;
  // Further reply headers, written as given (for example a Location for a redirect).
  std::vector<std::pair<std::string, std::string>> headers;
  // Accept the request and answer nothing at all, not even the head, until the client goes away.
  bool hang = false;

  // A whole reply with one body.
  static Script whole(int status, std::string body);
  // A server that accepts and never answers.
  static Script hung();
  // The head with `status`, then a body that never comes.
  static Script stalled(int status);
  // One NDJSON line per write, each ending with "\n".
  static Script ndjson(const std::vector<std::string>& lines, std::chrono::milliseconds gap = {});
};

struct RecordedRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::string path;                            // path only
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class FakeOllama {
 public:
  FakeOllama();
  ~FakeOllama();
  FakeOllama(const FakeOllama&) = delete;
  FakeOllama& operator=(const FakeOllama&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  // Every request to method+path gets this reply (replacing earlier ones).
  void on(const std::string& method, const std::string& path, Script script);
  // The next request to method+path gets this reply; queued ones are used before `on`.
  void enqueue(const std::string& method, const std::string& path, Script script);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const std::string& path) const;
  // Waits until `n` requests arrived in all.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Connections open right now (a cancelled stream's connection must go away).
  std::size_t open_connections() const;
  // Waits until no connection is open.
  bool wait_for_no_connections(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Unscripted paths answer 404 with {"error":"not found"}.

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvala::testing
