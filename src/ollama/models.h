// The records of the Ollama server's model endpoints ("/api/tags", "/api/ps", "/api/show",
// "/api/pull", "/api/copy", "/api/delete"), their decoding and JSON form, and the whole-reply
// client operations on top of OllamaClient.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "ollama/client.h"
#include "time/rfc3339.h"

namespace corvala {

// Decoding: keys are matched exactly; keys a record does not list are skipped; a missing
// required key or a wrong type throws JsonError. Optional keys treat missing and null alike.
// Sizes are unsigned 64-bit integers: negatives, fractions and exponent forms are refused.

// The server's "details" object of a model.
struct ModelFacts {
  std::optional<std::string> parent_model;
  std::string format;
  std::string family;
  std::optional<std::vector<std::string>> families;
  std::string parameter_size;
  std::string quantization_level;

  static ModelFacts from_json(const Json& v);
  OJson to_json() const;
};

struct LocalModel {
  std::string name;
  DateTime modified_at;
  std::uint64_t size = 0;
  std::string digest;
  ModelFacts details;

  static LocalModel from_json(const Json& v);
  OJson to_json() const;
};

struct LocalModelList {
  std::vector<LocalModel> models;

  static LocalModelList from_json(const Json& v);
  OJson to_json() const;
};

struct LoadedModel {
  std::string name;
  std::string model;
  std::uint64_t size = 0;
  std::string digest;
  ModelFacts details;
  DateTime expires_at;
  std::uint64_t size_vram = 0;

  static LoadedModel from_json(const Json& v);
  OJson to_json() const;
};

struct LoadedModelList {
  std::vector<LoadedModel> models;

  static LoadedModelList from_json(const Json& v);
  OJson to_json() const;
};

// The reply of "/api/show"; every field optional, so any object decodes.
struct ModelCard {
  std::optional<std::string> modelfile;
  std::optional<std::string> parameters;
  std::optional<std::string> template_text;  // key "template"
  std::optional<ModelFacts> details;
  std::optional<Json> model_info;  // an object; nlohmann's map keeps keys in byte order at every depth

  static ModelCard from_json(const Json& v);
  OJson to_json() const;
};

// The transfer part of a pull progress line, read from the line's own keys.
struct PullTransfer {
  std::string digest;
  std::uint64_t total = 0;
  std::optional<std::uint64_t> completed;
};

// One progress object of the "/api/pull" body.
struct PullLine {
  std::string status;
  // Absent when `digest` or `total` is missing, or any of the three keys has the wrong type.
  std::optional<PullTransfer> transfer;

  static PullLine from_json(const Json& v);
};

// Request bodies, every key written in order.
OJson show_call_json(const std::string& name);
OJson pull_call_json(const std::string& name);
OJson copy_call_json(const std::string& source, const std::string& destination);
OJson delete_call_json(const std::string& name);

// Whole-reply operations: the status is not judged; a body that is not exactly one JSON value of
// the record throws Api(ClientCreation) without a URL.
LocalModelList ollama_tags(const OllamaClient& client);
LoadedModelList ollama_ps(const OllamaClient& client);
ModelCard ollama_show(const OllamaClient& client, const std::string& name);

// The URL a pull of `name` goes to; throws Api(UrlParsing(kind)) when the server's address
// cannot take the endpoint.
std::string pull_url(const OllamaClient& client);

// The pull of a model, streamed: one item per progress line, a JsonDecoding error for a line
// that is no progress object (with the server's text when the line is its error object, one
// without "status"), and a ConnectionLost error when the reply breaks off. `on_item` returns
// false to stop; `after_piece` as in OllamaClient::stream_lines. A failure to connect throws
// Api(ClientCreation) with the URL.
StreamEnd pull_stream(const OllamaClient& client, const std::string& name,
                      const std::function<bool(StreamItem<PullLine>&&)>& on_item, const CancelLatch* cancel,
                      const std::function<void()>& after_piece = {});

// Status-only operations: 200 succeeds, 404 throws Api(NotExists), anything else
// Api(ErrorStatus(code)).
void ollama_copy(const OllamaClient& client, const std::string& source, const std::string& destination);
void ollama_delete(const OllamaClient& client, const std::string& name);

}  // namespace corvala
