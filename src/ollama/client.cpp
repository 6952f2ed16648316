#include "ollama/client.h"

namespace corvala {

// Placeholder until the HTTP layer lands.
OllamaClient::OllamaClient(Url base) : base_(std::move(base)) {}
OllamaClient OllamaClient::default_local() { return OllamaClient(Url::parse("http://127.0.0.1:11434/")); }
OllamaClient OllamaClient::from_uri(std::string_view text) { return OllamaClient(Url::parse(text)); }

}  // namespace corvala
