#include "ollama/client.h"

namespace corvala {

// Placeholder until the HTTP layer lands.
OllamaClient::OllamaClient(Url base) : base_(std::move(base)) {}
OllamaClient OllamaClient::default_local() { return OllamaClient(Url::parse("http://127.0.0.1:11434/")); }
OllamaClient OllamaClient::from_uri(std::string_view text) { return OllamaClient(Url::parse(text)); }

}  // namespace corvala

namespace corvala {

std::string OllamaClient::endpoint_url(std::string_view path) const { return base_.str() + std::string(path); }
HttpReply OllamaClient::request(std::string_view, std::string_view, const std::optional<OJson>&) const {
  throw Error(OllamaError::client_creation("", "not built"));
}
StreamEnd OllamaClient::stream_lines(std::string_view, std::string_view, const OJson&,
                                     const std::function<bool(std::string_view)>&,
                                     const std::function<void(const Error&)>&, const CancelLatch*) const {
  throw Error(OllamaError::client_creation("", "not built"));
}
ChatChunk OllamaClient::chat(const ChatCall&) const { throw Error(OllamaError::client_creation("", "not built")); }
StreamEnd OllamaClient::chat_stream(const ChatCall&, const std::function<bool(StreamItem<ChatChunk>&&)>&,
                                    const CancelLatch*) const {
  throw Error(OllamaError::client_creation("", "not built"));
}
std::string OllamaClient::user_agent() { return "corvala-ollama/0.5.2"; }

}  // namespace corvala
