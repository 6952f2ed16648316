// The client of the Ollama server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "errors/error.h"
#include "http/url.h"
#include "json/json.h"
#include "ollama/chat.h"
#include "runtime/cancel.h"

namespace corvala {

namespace http {
class Client;
}

// A whole reply: status and body, the status not judged.
struct HttpReply {
  long status = 0;
  std::string body;
};

// Limits of a whole request: the connection must be made within `connect` and the whole reply
// must have come within `reply` (`chat_reply` for a whole chat, which waits for the model to load
// and write its answer). Streams have neither: Stop ends them.
struct RequestLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds reply{60'000};
  std::chrono::milliseconds chat_reply{300'000};
};

enum class ReplyPart {
  Whole,       // status and the whole body
  StatusOnly,  // the status alone: the body is neither awaited nor read
};

// One item of a streamed reply: a decoded record, or the error for that line (JsonDecoding) or
// for the connection (ConnectionLost, which ends the stream).
template <class T>
struct StreamItem {
  std::variant<T, Error> value;
  // A line that is no record but the server's own error object ({"error": "..."}): its text.
  std::optional<std::string> server_error;

  bool ok() const { return value.index() == 0; }
  T& get() { return std::get<0>(value); }
  const Error& error() const { return std::get<1>(value); }
};

// Decodes one line of a streamed reply into a T (T::from_json); `server_error` reads the
// server's own error text, if any, from a JSON value that is no T.
template <class T>
StreamItem<T> decode_stream_line(std::string_view line, std::optional<std::string> (*server_error)(const Json&)) {
  Json value;
  try {
    value = parse_strict(line);
  } catch (const JsonError& e) {
    return {Error(OllamaError::json_decoding(e.debug())), std::nullopt};
  }
  try {
    return {T::from_json(value), std::nullopt};
  } catch (const JsonError& e) {
    return {Error(OllamaError::json_decoding(e.debug())), server_error(value)};
  } catch (const nlohmann::json::exception& e) {
    return {Error(OllamaError::json_decoding(JsonError(e.what()).debug())), server_error(value)};
  }
}

enum class StreamEnd {
  Finished,  // the body ended
  Stopped,   // the callback asked to stop
  Canceled,  // the cancel latch fired; the connection was closed at once
};

class OllamaClient {
 public:
  // Throws Api(ClientCreation) when the HTTP client cannot be built.
  explicit OllamaClient(Url base);
  // http://127.0.0.1:11434
  static OllamaClient default_local();
  // Throws Api(UrlParsing(kind)).
  static OllamaClient from_uri(std::string_view text);

  const Url& base_url() const { return base_; }
  // The endpoint's absolute path resolved against the base URL; throws Api(UrlParsing(kind)).
  std::string endpoint_url(std::string_view path) const;

  const RequestLimits& limits() const { return limits_; }
  void set_limits(const RequestLimits& limits) { limits_ = limits; }

  // Whole request: method ("GET", "POST", "DELETE"), endpoint path, optional JSON body.
  // Throws Api(ClientCreation) with the URL when it cannot connect or send, and without a URL
  // when the body cannot be read; Api(TimedOut) when the reply did not come within the reply
  // limit of a connection made.
  HttpReply request(std::string_view method, std::string_view path, const std::optional<OJson>& body,
                    ReplyPart part = ReplyPart::Whole) const;

  // Streamed request: the body split into lines ("\n"; the final unterminated line too); `on_line`
  // returns false to stop. A failure to connect throws Api(ClientCreation) with the URL; a failure
  // while reading reaches `on_error` as Api(ConnectionLost) with the URL and ends the stream.
  // `status`, when given, receives the reply's status. `after_piece`, when given, runs after the
  // lines of each piece the transport delivered, before the next read: a consumer that collects
  // what the lines gave can hand it on there.
  StreamEnd stream_lines(std::string_view method, std::string_view path, const OJson& body,
                         const std::function<bool(std::string_view line)>& on_line,
                         const std::function<void(const Error&)>& on_error, const CancelLatch* cancel,
                         long* status = nullptr, const std::function<void()>& after_piece = {}) const;

  // POST /api/chat, whole: one ChatChunk (stream false). Undecodable body: Api(ClientCreation) without URL.
  ChatChunk chat(const ChatCall& call) const;

  // POST /api/chat, streamed: one item per line, a JsonDecoding error for a line that does not
  // decode (with the server's text when the line is its error object), and a ConnectionLost
  // error when the reply breaks off. `on_item` returns false to stop. Throws as stream_lines;
  // `status` and `after_piece` as there.
  StreamEnd chat_stream(const ChatCall& call, const std::function<bool(StreamItem<ChatChunk>&&)>& on_item,
                        const CancelLatch* cancel, long* status = nullptr,
                        const std::function<void()>& after_piece = {}) const;

  // The user agent sent with every request to the server.
  static std::string user_agent();

 private:
  HttpReply send(std::string_view method, std::string_view path, const std::optional<OJson>& body, ReplyPart part,
                 std::chrono::milliseconds reply_limit) const;

  Url base_;
  std::shared_ptr<http::Client> http_;
  RequestLimits limits_;
};

}  // namespace corvala
