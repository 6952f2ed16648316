/*
 * Sends JSON requests to the Ollama server and turns failures into OllamaError values. Whole
 * requests go through send(), which applies the connect and reply limits; streamed ones go through
 * stream_lines(), which cuts the body into lines and hands each to a callback. The chat calls sit
 * on top of these two and decode the replies into ChatChunk. Transport failures of a stream either
 * throw, when reading had not begun, or reach the error callback.
 */
#include "ollama/client.h"

#include "corvala_version.h"
#include "http/client.h"

namespace corvala {

namespace {

// Empty text counts as blank too; the "\r" makes the empty lines of a CRLF body blank.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Compact output with non-ASCII text left as it is. Bytes that are not UTF-8 become the
// replacement character; the default handler would throw instead.
std::string body_text(const OJson& body) { return body.dump(-1, ' ', false, OJson::error_handler_t::replace); }

// A transport failure of a whole request as the client reports it: the URL only when nothing
// came back.
Error transport_error(const http::TransportError& e, const Url& url, std::chrono::milliseconds reply_limit) {
  // Connect and TimedOut name the URL, without its credentials; Read leaves the switch for the
  // error with an empty URL.
  switch (e.stage) {
    case http::TransportError::Stage::Connect:
      return Error(OllamaError::client_creation(url.str_without_credentials(), e.message));
    case http::TransportError::Stage::TimedOut:
      return Error(OllamaError::timed_out(url.str_without_credentials(), std::uint64_t(reply_limit.count())));
    case http::TransportError::Stage::Read: break;
  }
  return Error(OllamaError::client_creation("", e.message));
}

}  // namespace

// Copies of this client share one http::Client through the shared pointer, but each copy has its
// own limits.
OllamaClient::OllamaClient(Url base) : base_(std::move(base)) {
  try {
    http_ = std::make_shared<http::Client>(user_agent());
  } catch (const std::exception& e) {
    throw Error(OllamaError::client_creation("", e.what()));
  }
}

OllamaClient OllamaClient::default_local() { return OllamaClient(Url::parse("http://127.0.0.1:11434")); }

OllamaClient OllamaClient::from_uri(std::string_view text) {
  try {
    return OllamaClient(Url::parse(text));
  } catch (const UrlParseError& e) {
    throw Error(OllamaError::url_parsing(e.kind));
  }
}

namespace {

// Runs before a connection is tried, so a path that cannot be joined fails without network
// traffic.
Url join_endpoint(const Url& base, std::string_view path) {
  try {
    return base.join(path);
  } catch (const UrlParseError& e) {
    throw Error(OllamaError::url_parsing(e.kind));
  }
}

}  // namespace

std::string OllamaClient::endpoint_url(std::string_view path) const { return join_endpoint(base_, path).str(); }

HttpReply OllamaClient::request(std::string_view method, std::string_view path, const std::optional<OJson>& body,
                                ReplyPart part) const {
  return send(method, path, body, part, limits_.reply);
}

HttpReply OllamaClient::send(std::string_view method, std::string_view path, const std::optional<OJson>& body,
                             ReplyPart part, std::chrono::milliseconds reply_limit) const {
  // Kept as a Url beside the request's text because the error paths need it without credentials.
  const Url url = join_endpoint(base_, path);
  http::Request req;
  req.method = std::string(method);
  req.url = url.str();
  if (body) req.body = body_text(*body);
  req.connect_timeout = limits_.connect;
  req.timeout = reply_limit;
  req.status_only = part == ReplyPart::StatusOnly;
  try {
    auto res = http_->perform(req);
    return HttpReply{res.status, std::move(res.body)};
  } catch (const http::TransportError& e) {
    throw transport_error(e, url, reply_limit);
  }
}

StreamEnd OllamaClient::stream_lines(std::string_view method, std::string_view path, const OJson& body,
                                     const std::function<bool(std::string_view line)>& on_line,
                                     const std::function<void(const Error&)>& on_error, const CancelLatch* cancel,
                                     long* status, const std::function<void()>& after_piece) const {
  const Url url = join_endpoint(base_, path);
  http::Request req;
  req.method = std::string(method);
  req.url = url.str();
  req.body = body_text(body);

  // Newline-delimited records: a line may span transport pieces, and a piece may hold many lines.
  std::string pending;
  // Set when `on_line` asked to stop, which tells that case from a cancel noticed between two
  // lines; both make the feed return false.
  bool stopped = false;
  // Pieces `{"a":1}\n{"b"` and `:2}\n` give two lines: the first is handed on directly, `{"b"`
  // waits in `pending`, and the second piece completes it to `{"b":2}`.
  const auto lines = [&](std::string_view data) {
    while (!data.empty()) {
      const auto nl = data.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(data);
        return true;
      }
      std::string_view line = data.substr(0, nl);
      data.remove_prefix(nl + 1);
      if (!pending.empty()) {
        pending.append(line);
        line = pending;
      }
      bool go_on = true;
      if (!blank(line)) go_on = on_line(line);
      // `line` may be a view into `pending`, so this must come after `on_line` has returned.
      pending.clear();
      if (!go_on) {
        stopped = true;
        return false;
      }
      // Without this check, a piece holding many lines would be handed on to its end after a
      // cancel.
      if (cancel && cancel->is_set()) return false;
    }
    return true;
  };
  const auto feed = [&](std::string_view data) {
    const bool go_on = lines(data);
    // Runs even when the lines asked to stop, so what they gave so far can still be handed on.
    if (after_piece) after_piece();
    return go_on;
  };

  http::StreamOutcome outcome;
  try {
    outcome = http_->stream(req, feed, cancel, status);
  } catch (const http::TransportError& e) {
    // Connect and TimedOut throw; a Read failure goes to `on_error` and the call returns Finished,
    // with no further `after_piece`.
    if (e.stage != http::TransportError::Stage::Read) {
      throw Error(OllamaError::client_creation(url.str_without_credentials(), e.message));
    }
    // The unterminated rest was cut off by the failure: it is not handed on.
    on_error(Error(OllamaError::connection_lost(url.str_without_credentials(), e.message)));
    return StreamEnd::Finished;
  }
  switch (outcome) {
    case http::StreamOutcome::Canceled: return StreamEnd::Canceled;
    case http::StreamOutcome::Stopped:
      // The callback's own stop wins: if `on_line` returned false and the latch is set as well,
      // the result is Stopped.
      return (cancel && cancel->is_set() && !stopped) ? StreamEnd::Canceled : StreamEnd::Stopped;
    case http::StreamOutcome::Finished: break;
  }
  // A last line without "\n" is still in `pending`. It was not part of a feed's lines, so
  // `after_piece` has to run once more for it.
  if (!blank(pending)) {
    const bool go_on = on_line(pending);
    if (after_piece) after_piece();
    if (!go_on) return StreamEnd::Stopped;
  }
  return StreamEnd::Finished;
}

namespace {

// Other exceptions of the JSON library become JsonError, so chat() has one type to catch.
ChatChunk decode_chunk(std::string_view text) {
  try {
    return ChatChunk::from_json(parse_strict(text));
  } catch (const JsonError&) {
    throw;
  } catch (const nlohmann::json::exception& e) {
    throw JsonError(e.what());
  }
}

// A chat line that is no chunk but an object with an "error" text: the server's failure.
std::optional<std::string> chat_server_error(const Json& value) {
  if (value.is_object()) {
    auto it = value.find("error");
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

ChatChunk OllamaClient::chat(const ChatCall& call) const {
  // Calls send() directly because request() would apply the shorter `reply` limit instead of
  // `chat_reply`.
  const HttpReply reply = send("POST", "/api/chat", call.to_json(), ReplyPart::Whole, limits_.chat_reply);
  try {
    return decode_chunk(reply.body);
  } catch (const JsonError& e) {
    throw Error(OllamaError::body_decoding(e.debug()));
  }
}

StreamEnd OllamaClient::chat_stream(const ChatCall& call, const std::function<bool(StreamItem<ChatChunk>&&)>& on_item,
                                    const CancelLatch* cancel, long* status,
                                    const std::function<void()>& after_piece) const {
  return stream_lines(
      "POST", "/api/chat", call.to_json(),
      [&](std::string_view line) { return on_item(decode_stream_line<ChatChunk>(line, chat_server_error)); },
      [&](const Error& e) {
        // The result is ignored: the stream has already ended, so there is nothing left to stop.
        on_item(StreamItem<ChatChunk>{e, std::nullopt});
      },
      cancel, status, after_piece);
}

std::string OllamaClient::user_agent() {
  return std::string("corvala-ollama/") + kVersion + " (" + http::Client::library_version() + ")";
}

}  // namespace corvala
