/*
 * Reads and writes the records of Ollama's model endpoints and makes the calls that use them. The
 * listing and show calls fetch a whole reply and pass its body through decode_whole to the
 * record's from_json; copy and delete wait for the status alone and let judge_status turn it into
 * success or an exception. A pull is streamed, each line becoming a PullLine or an error item.
 * Nested records share the ModelFacts reader, and a field that does not fit fails the record
 * around it, except in the transfer part of a PullLine.
 */
#include "ollama/models.h"

#include "errors/error.h"

namespace corvala {

namespace {

// `record` is the bare type name; "LocalModel" appears in the error as "struct LocalModel".
const Json& expect_object(const Json& v, const char* record) {
  if (!v.is_object()) throw JsonError::invalid_type(v, std::string("struct ") + record);
  return v;
}

std::string req_string(const Json& obj, const char* key) { return read_string(require_field(obj, key)); }
std::uint64_t req_u64(const Json& obj, const char* key) { return read_u64(require_field(obj, key)); }

// Fails in two ways: the field is missing or not text, or the text is no RFC 3339 time.
DateTime req_date_time(const Json& obj, const char* key) { return parse_rfc3339(read_string(require_field(obj, key))); }

// Missing and null give no list, an empty array gives an empty one, and to_json keeps the two
// apart as null and []. An item that is not text fails the whole list.
std::optional<std::vector<std::string>> opt_string_list(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) throw JsonError::invalid_type(*it, "a sequence");
  std::vector<std::string> out;
  out.reserve(it->size());
  for (const auto& item : *it) out.push_back(read_string(item));
  return out;
}

// The whole body as exactly one value of a record; any failure is a transport failure without URL.
template <class Record>
Record decode_whole(const HttpReply& reply) {
  // The reply's status is not consulted: the body alone decides, so an error object without the
  // record's required fields ends in the catch below.
  try {
    return Record::from_json(parse_strict(reply.body));
  } catch (const JsonError& e) {
    throw Error(OllamaError::client_creation("", e.debug()));
  }
}

// Success is exactly 200; another 2xx such as 204 is thrown as error_status(204). 404 has its own
// kind so that callers can tell a missing model from other failures.
void judge_status(long status) {
  if (status == 200) return;
  if (status == 404) throw Error(OllamaError::of(OllamaError::Kind::NotExists));
  throw Error(OllamaError::error_status(static_cast<std::uint16_t>(status)));
}

}  // namespace

ModelFacts ModelFacts::from_json(const Json& v) {
  expect_object(v, "ModelFacts");
  ModelFacts f;
  // `parent_model` and `families` may be missing or null; the other four fields are required.
  f.parent_model = read_opt_string(v, "parent_model");
  f.format = req_string(v, "format");
  f.family = req_string(v, "family");
  f.families = opt_string_list(v, "families");
  f.parameter_size = req_string(v, "parameter_size");
  f.quantization_level = req_string(v, "quantization_level");
  return f;
}

OJson ModelFacts::to_json() const {
  OJson j = OJson::object();
  j["parent_model"] = opt_json(parent_model);
  j["format"] = format;
  j["family"] = family;
  j["families"] = families ? OJson(*families) : OJson(nullptr);
  j["parameter_size"] = parameter_size;
  j["quantization_level"] = quantization_level;
  return j;
}

LocalModel LocalModel::from_json(const Json& v) {
  expect_object(v, "LocalModel");
  LocalModel m;
  m.name = req_string(v, "name");
  m.modified_at = req_date_time(v, "modified_at");
  m.size = req_u64(v, "size");
  m.digest = req_string(v, "digest");
  m.details = ModelFacts::from_json(require_field(v, "details"));
  return m;
}

OJson LocalModel::to_json() const {
  OJson j = OJson::object();
  j["name"] = name;
  // Written anew from the parsed time, not copied from the text the server sent.
  j["modified_at"] = format_rfc3339(modified_at);
  j["size"] = size;
  j["digest"] = digest;
  j["details"] = details.to_json();
  return j;
}

// Shared by both lists, which differ in entry type and in the name shown in errors. "models" must
// be present and an array: an empty one gives an empty list, and one bad entry fails the whole
// list.
template <class Entry>
static std::vector<Entry> read_models(const Json& v, const char* record) {
  expect_object(v, record);
  const Json& list = require_field(v, "models");
  if (!list.is_array()) throw JsonError::invalid_type(list, "a sequence");
  std::vector<Entry> out;
  out.reserve(list.size());
  for (const auto& item : list) out.push_back(Entry::from_json(item));
  return out;
}

// The counterpart of read_models: no entries still give {"models": []}, which read_models accepts.
template <class Entry>
static OJson write_models(const std::vector<Entry>& models) {
  OJson arr = OJson::array();
  for (const auto& m : models) arr.push_back(m.to_json());
  OJson j = OJson::object();
  j["models"] = std::move(arr);
  return j;
}

LocalModelList LocalModelList::from_json(const Json& v) { return {read_models<LocalModel>(v, "LocalModelList")}; }
OJson LocalModelList::to_json() const { return write_models(models); }

LoadedModel LoadedModel::from_json(const Json& v) {
  expect_object(v, "LoadedModel");
  LoadedModel m;
  m.name = req_string(v, "name");
  m.model = req_string(v, "model");
  m.size = req_u64(v, "size");
  m.digest = req_string(v, "digest");
  m.details = ModelFacts::from_json(require_field(v, "details"));
  // Required like the rest of this record, so an entry without an expiry time fails the whole list
  // of loaded models.
  m.expires_at = req_date_time(v, "expires_at");
  m.size_vram = req_u64(v, "size_vram");
  return m;
}

OJson LoadedModel::to_json() const {
  OJson j = OJson::object();
  j["name"] = name;
  j["model"] = model;
  j["size"] = size;
  j["digest"] = digest;
  j["details"] = details.to_json();
  j["expires_at"] = format_rfc3339(expires_at);
  j["size_vram"] = size_vram;
  return j;
}

LoadedModelList LoadedModelList::from_json(const Json& v) { return {read_models<LoadedModel>(v, "LoadedModelList")}; }
OJson LoadedModelList::to_json() const { return write_models(models); }

// Each field is optional, so {} decodes to a card with nothing set; a field that is present must
// still have the right type.
ModelCard ModelCard::from_json(const Json& v) {
  expect_object(v, "ModelCard");
  ModelCard c;
  c.modelfile = read_opt_string(v, "modelfile");
  c.parameters = read_opt_string(v, "parameters");
  // The member cannot bear the key's name, since `template` is a C++ keyword.
  c.template_text = read_opt_string(v, "template");
  if (auto it = v.find("details"); it != v.end() && !it->is_null()) c.details = ModelFacts::from_json(*it);
  if (auto it = v.find("model_info"); it != v.end() && !it->is_null()) {
    // Just the outer shape is checked; the values inside are kept as raw JSON.
    if (!it->is_object()) throw JsonError::invalid_type(*it, "a map");
    c.model_info = *it;
  }
  return c;
}

OJson ModelCard::to_json() const {
  OJson j = OJson::object();
  j["modelfile"] = opt_json(modelfile);
  j["parameters"] = opt_json(parameters);
  j["template"] = opt_json(template_text);
  j["details"] = details ? details->to_json() : OJson(nullptr);
  // Json keeps object keys sorted by byte order at every depth; the ordered copy keeps that order.
  j["model_info"] = model_info ? OJson(*model_info) : OJson(nullptr);
  return j;
}

PullLine PullLine::from_json(const Json& v) {
  expect_object(v, "PullLine");
  PullLine line;
  // Outside the try on purpose of control flow: a line without a status fails as a whole, and
  // decode_stream_line then looks for the server's error text.
  line.status = req_string(v, "status");
  // Status lines without figures are normal: {"status":"success"} gives a line with no transfer.
  // With digest "d" and total 100 but no `completed`, the transfer is kept and `completed` stays
  // absent. A `completed` of the wrong type drops the whole transfer, not the line.
  try {
    PullTransfer t;
    t.digest = req_string(v, "digest");
    t.total = req_u64(v, "total");
    t.completed = read_opt_u64(v, "completed");
    // Assigned once its fields have been read, so a half-filled transfer is never seen.
    line.transfer = std::move(t);
  } catch (const JsonError&) {
    line.transfer.reset();
  }
  return line;
}

OJson show_call_json(const std::string& name) {
  OJson j = OJson::object();
  j["name"] = name;
  // Null leaves the option unset, so the server's default applies.
  j["verbose"] = nullptr;
  return j;
}

OJson pull_call_json(const std::string& name) {
  OJson j = OJson::object();
  j["name"] = name;
  j["insecure"] = nullptr;
  // Left unset as well; Ollama streams pull progress by default, which pull_stream relies on to
  // read the reply line by line.
  j["stream"] = nullptr;
  return j;
}

OJson copy_call_json(const std::string& source, const std::string& destination) {
  OJson j = OJson::object();
  j["source"] = source;
  j["destination"] = destination;
  return j;
}

OJson delete_call_json(const std::string& name) {
  OJson j = OJson::object();
  j["name"] = name;
  return j;
}

LocalModelList ollama_tags(const OllamaClient& client) {
  return decode_whole<LocalModelList>(client.request("GET", "/api/tags", std::nullopt));
}

LoadedModelList ollama_ps(const OllamaClient& client) {
  return decode_whole<LoadedModelList>(client.request("GET", "/api/ps", std::nullopt));
}

ModelCard ollama_show(const OllamaClient& client, const std::string& name) {
  return decode_whole<ModelCard>(client.request("POST", "/api/show", show_call_json(name)));
}

// Builds the address without sending a request; it can still throw when the path cannot be joined
// to the base URL.
std::string pull_url(const OllamaClient& client) { return client.endpoint_url("/api/pull"); }

namespace {

// The server reports a failed pull as an object with an "error" text and no "status".
std::optional<std::string> pull_server_error(const Json& value) {
  // Called after PullLine::from_json has failed. The test for "status" keeps a progress line with
  // some other bad field from being taken for a failed pull.
  if (value.is_object() && !value.contains("status")) {
    if (auto it = value.find("error"); it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

StreamEnd pull_stream(const OllamaClient& client, const std::string& name,
                      const std::function<bool(StreamItem<PullLine>&&)>& on_item, const CancelLatch* cancel,
                      const std::function<void()>& after_piece) {
  // The lambdas capture by reference, which holds because they are used during this call. No
  // status is asked for, so an HTTP failure shows through the lines themselves.
  return client.stream_lines(
      "POST", "/api/pull", pull_call_json(name),
      [&](std::string_view line) { return on_item(decode_stream_line<PullLine>(line, pull_server_error)); },
      [&](const Error& e) {
        // Nothing is left to stop after a lost connection, so the callback's answer is dropped.
        on_item(StreamItem<PullLine>{e, std::nullopt});
      },
      cancel, nullptr, after_piece);
}

void ollama_copy(const OllamaClient& client, const std::string& source, const std::string& destination) {
  // The body is not read, so a failure carries the status but not the server's explanation; 404 is
  // reported as NotExists.
  judge_status(client.request("POST", "/api/copy", copy_call_json(source, destination), ReplyPart::StatusOnly).status);
}

void ollama_delete(const OllamaClient& client, const std::string& name) {
  // Deleting a name the server answers with 404 throws NotExists, so a caller repeating a delete
  // must expect it.
  judge_status(client.request("DELETE", "/api/delete", delete_call_json(name), ReplyPart::StatusOnly).status);
}

}  // namespace corvala
