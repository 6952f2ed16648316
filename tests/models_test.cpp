/*
 * Checks how model records are read from server replies and written back, and how the commands
 * behave when the server answers, sends nonsense, hangs or is gone. The record tests need no
 * server: text goes through parse_strict, a from_json and a to_json, and the outcome is compared
 * as text, by field or by its JsonError. The command tests point a TestEnv at a FakeOllama, script
 * replies by method and path, then call commands by name and inspect the results and the recorded
 * requests. The last test works on the environment's database, without a scripted server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.h"
#include "json/json.h"
#include "ollama/client.h"
#include "ollama/models.h"
#include "support/fake_ollama.h"
#include "support/harness.h"

namespace corvala {
namespace {

using testing::FakeOllama;
using testing::RecordingCall;
using testing::Script;
using testing::TestEnv;

// Expected when a reply arrived but could not be decoded: that path carries no address, unlike the
// failures of a server that is down or silent.
const char* kUnknownAddress =
    "Failed to connect to the Ollama server at unknown address. Is the Ollama server running?";

// The extra text is pasted between two members, so it has to be empty or end with a comma.
std::string details_json(const std::string& extra = "") {
  return R"({"format":"gguf","family":"llama",)" + extra + R"("parameter_size":"8.0B","quantization_level":"Q4_K_M"})";
}

// The size and details are pasted in as raw JSON, while the time gets quotes. That lets callers
// pass a size such as -1, 1.5 or a quoted 1 to build invalid entries.
std::string local_entry(const std::string& size = "4661224676",
                        const std::string& modified = "2024-07-23T10:11:12.5+02:00",
                        const std::string& details = details_json(R"("parent_model":"","families":["llama"],)")) {
  return R"({"name":"llama3.1:8b","model":"llama3.1:8b","modified_at":")" + modified + R"(","size":)" + size +
         R"(,"digest":"sha256:abc","details":)" + details + "}";
}

// Takes the path of a tags reply without a server: strict parsing, then the record's checks, then
// writing. A JsonError from the first two steps reaches the caller.
OJson decode_tags(const std::string& body) { return LocalModelList::from_json(parse_strict(body)).to_json(); }

TEST(ModelRecords, LocalModelIsRewrittenWithItsOwnKeysInOrder) {
  // The unknown key extra and the entry's model key are dropped. The empty parent_model stays an
  // empty string instead of turning into null, and the fraction .5 is padded to .500.
  const std::string body = R"({"models":[)" + local_entry() + R"(],"extra":true})";
  EXPECT_EQ(decode_tags(body).dump(),
            R"({"models":[{"name":"llama3.1:8b","modified_at":"2024-07-23T10:11:12.500+02:00","size":4661224676,)"
            R"("digest":"sha256:abc","details":{"parent_model":"","format":"gguf","family":"llama",)"
            R"("families":["llama"],"parameter_size":"8.0B","quantization_level":"Q4_K_M"}}]})");
}

TEST(ModelRecords, OptionalFactsMayBeMissingOrNullInAnyEntry) {
  const std::string body =
      R"({"models":[)" + local_entry() + "," + local_entry("1", "2024-01-01T00:00:00Z", details_json()) + "," +
      local_entry("2", "2024-01-01T00:00:00Z", details_json(R"("parent_model":null,"families":null,)")) + "]}";
  const OJson j = decode_tags(body);
  ASSERT_EQ(j["models"].size(), 3u);
  EXPECT_EQ(j["models"][0]["details"]["families"], OJson::array({"llama"}));
  for (int i : {1, 2}) {
    const auto& d = j["models"][i]["details"];
    // Both keys have to be present: a missing fact is written as null, not omitted.
    ASSERT_TRUE(d.contains("parent_model") && d.contains("families"));
    EXPECT_TRUE(d["parent_model"].is_null());
    EXPECT_TRUE(d["families"].is_null());
  }
}

TEST(ModelRecords, SizesAreExactUnsigned64BitIntegers) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, and the last value is 2^64 - 1.
  // Comparing the dumped text reveals a detour through floating point or a signed type.
  for (const char* size : {"0", "9007199254740993", "18446744073709551615"}) {
    const OJson j = decode_tags(R"({"models":[)" + local_entry(size) + "]}");
    EXPECT_EQ(j["models"][0]["size"].dump(), size);
  }
}

struct BadReply {
  const char* what;
  std::string body;
};

TEST(ModelRecords, UndecodableRepliesAreRefused) {
  // Some of these are broken JSON and others are valid JSON of the wrong shape; both end in the
  // same exception type. 1.0 and 1e3 are refused although they are whole numbers, because a size
  // has to be written as an integer. 18446744073709551616 is one above the range, and 2023 had no
  // 29 February.
  const BadReply cases[] = {
      {"negative size", R"({"models":[)" + local_entry("-1") + "]}"},
      {"fraction", R"({"models":[)" + local_entry("1.5") + "]}"},
      {"whole fraction", R"({"models":[)" + local_entry("1.0") + "]}"},
      {"exponent", R"({"models":[)" + local_entry("1e3") + "]}"},
      {"above 2^64-1", R"({"models":[)" + local_entry("18446744073709551616") + "]}"},
      {"size as text", R"({"models":[)" + local_entry("\"1\"") + "]}"},
      {"offset of 24 hours", R"({"models":[)" + local_entry("1", "2024-01-01T00:00:00+24:00") + "]}"},
      {"no offset", R"({"models":[)" + local_entry("1", "2024-01-01T00:00:00") + "]}"},
      {"no such day", R"({"models":[)" + local_entry("1", "2023-02-29T00:00:00Z") + "]}"},
      {"missing required fact",
       R"({"models":[)" + local_entry("1", "2024-01-01T00:00:00Z", R"({"format":"gguf"})") + "]}"},
      {"families not a list",
       R"({"models":[)" + local_entry("1", "2024-01-01T00:00:00Z", details_json(R"("families":"llama",)")) + "]}"},
      {"duplicate key in an entry", R"({"models":[{"name":"a","name":"b"}]})"},
      {"duplicate key at the top", R"({"models":[],"models":[]})"},
      {"error object", R"({"error":"something went wrong"})"},
      {"models not a list", R"({"models":{}})"},
      {"two objects", R"({"models":[]}{"models":[]})"},
      {"empty body", ""},
      {"HTML", "<html></html>"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(decode_tags(c.body), JsonError) << c.what;
  }
}

TEST(ModelRecords, AValueOfAnotherTypeNamesWhatWasExpected) {
  struct Case {
    std::string body;
    std::string text;
    bool card = false;  // read as a model card, not as a model list
  };
  // The message gives the kind found and, for the number and the string, its value, while a list
  // or an object appears as sequence or map. The expected part depends on the depth: the whole
  // reply, an entry, or a field inside it.
  const Case cases[] = {
      {"[]", "invalid type: sequence, expected struct LocalModelList"},
      {R"({"models":{}})", "invalid type: map, expected a sequence"},
      {R"({"models":[1]})", "invalid type: integer 1, expected struct LocalModel"},
      {R"({"models":[)" + local_entry("1", "2024-01-01T00:00:00Z", details_json(R"("families":"llama",)")) + "]}",
       "invalid type: string \"llama\", expected a sequence"},
      {R"({"model_info":[1]})", "invalid type: sequence, expected a map", true},
  };
  for (const auto& c : cases) {
    try {
      if (c.card) {
        ModelCard::from_json(parse_strict(c.body));
      } else {
        decode_tags(c.body);
      }
      ADD_FAILURE() << c.body;
    } catch (const JsonError& e) {
      EXPECT_EQ(e.what(), c.text) << c.body;
    }
  }
}

TEST(ModelRecords, DateTimesKeepTheServersOffset) {
  // The local time and offset are kept, not converted to UTC, and a zero offset is written as Z.
  // Fractions come out with 0, 3, 6 or 9 digits, whichever is the shortest that loses nothing: .1
  // becomes .100, seven digits grow to nine, .000 disappears, and .123400 stays at six.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-07-23T10:11:12+02:00", "2024-07-23T10:11:12+02:00"},
      {"2024-07-23T10:11:12-05:30", "2024-07-23T10:11:12-05:30"},
      {"2024-07-23T10:11:12+00:00", "2024-07-23T10:11:12Z"},
      {"2024-07-23T10:11:12-00:00", "2024-07-23T10:11:12Z"},
      {"2024-07-23T10:11:12.1Z", "2024-07-23T10:11:12.100Z"},
      {"2024-07-23T10:11:12.000+01:00", "2024-07-23T10:11:12+01:00"},
      {"2024-07-23T10:11:12.123456789+02:00", "2024-07-23T10:11:12.123456789+02:00"},
      {"2024-07-23T10:11:12.1234567-07:00", "2024-07-23T10:11:12.123456700-07:00"},
      {"2024-07-23T10:11:12.123400Z", "2024-07-23T10:11:12.123400Z"},
      {"2024-07-23t10:11:12Z", "2024-07-23T10:11:12Z"},
      {"2024-07-23 10:11:12+23:59", "2024-07-23T10:11:12+23:59"},
  };
  for (const auto& [in, out] : cases) {
    const OJson j = decode_tags(R"({"models":[)" + local_entry("1", in) + "]}");
    EXPECT_EQ(j["models"][0]["modified_at"], out) << in;
  }
}

TEST(ModelRecords, LoadedModelHasItsKeysInOrder) {
  const std::string body =
      R"({"models":[{"name":"m","model":"m:latest","size":18446744073709551615,"digest":"d","details":)" +
      details_json() +
      R"(,"expires_at":"2024-06-04T14:38:31.83753-07:00","size_vram":5137025024,"context_length":4096}]})";
  EXPECT_EQ(
      LoadedModelList::from_json(parse_strict(body)).to_json().dump(),
      R"({"models":[{"name":"m","model":"m:latest","size":18446744073709551615,"digest":"d","details":)"
      R"({"parent_model":null,"format":"gguf","family":"llama","families":null,"parameter_size":"8.0B",)"
      R"("quantization_level":"Q4_K_M"},"expires_at":"2024-06-04T14:38:31.837530-07:00","size_vram":5137025024}]})");
}

TEST(ModelRecords, ModelCardTakesAnyObjectAndSortsModelInfo) {
  // Every field of a card is optional, so even an error object decodes, into a card of nulls.
  EXPECT_EQ(ModelCard::from_json(parse_strict(R"({"error":"model 'x' not found"})")).to_json().dump(),
            R"({"modelfile":null,"parameters":null,"template":null,"details":null,"model_info":null})");

  const std::string body = R"({"modelfile":"FROM x","parameters":"stop \"<|eot|>\"","template":"{{ .Prompt }}",)"
                           R"("details":)" +
                           details_json() +
                           R"(,"model_info":{"b":1,"a":{"z":[3,1,2],"y":null},)"
                           R"("general.big":18446744073709551615,"general.neg":-9223372036854775808,)"
                           R"("f":0.1,"g":1e300,"h":2.0,"\u00e9":"x","B":true},"license":"..."})";
  // Keys of model_info are sorted by their bytes, at the nested level too: B comes before a, and é
  // after the ASCII names. Array elements keep their order, so [3,1,2] is unchanged. The largest
  // unsigned and the smallest signed 64-bit integers stay exact, and 2.0 keeps its fraction.
  EXPECT_EQ(ModelCard::from_json(parse_strict(body)).to_json().dump(),
            R"({"modelfile":"FROM x","parameters":"stop \"<|eot|>\"","template":"{{ .Prompt }}",)"
            R"("details":{"parent_model":null,"format":"gguf","family":"llama","families":null,)"
            R"("parameter_size":"8.0B","quantization_level":"Q4_K_M"},)"
            R"("model_info":{"B":true,"a":{"y":null,"z":[3,1,2]},"b":1,"f":0.1,"g":1e+300,)"
            R"("general.big":18446744073709551615,"general.neg":-9223372036854775808,"h":2.0,"é":"x"}})");

  // Optional does not mean unchecked: a present field of the wrong type, or a repeated key inside
  // model_info, is still refused.
  EXPECT_THROW(ModelCard::from_json(parse_strict(R"({"model_info":[1]})")), JsonError);
  EXPECT_THROW(ModelCard::from_json(parse_strict(R"({"model_info":{"a":1,"a":2}})")), JsonError);
  EXPECT_THROW(ModelCard::from_json(parse_strict(R"({"template":5})")), JsonError);
  EXPECT_THROW(ModelCard::from_json(parse_strict(R"([])")), JsonError);
}

TEST(ModelRecords, RequestBodiesCarryEveryKeyInOrder) {
  // Options that are not set are sent as null and keep their place; names are neither trimmed nor
  // required to be non-empty.
  EXPECT_EQ(show_call_json(" m ").dump(), R"({"name":" m ","verbose":null})");
  EXPECT_EQ(pull_call_json("").dump(), R"({"name":"","insecure":null,"stream":null})");
  EXPECT_EQ(copy_call_json("a", "").dump(), R"({"source":"a","destination":""})");
  EXPECT_EQ(delete_call_json("a b").dump(), R"({"name":"a b"})");
}

// ---- the commands against the fake server ----

TEST(ModelCommands, CatalogueRepliesAreDecodedWhateverTheStatus) {
  FakeOllama fake;
  TestEnv env(fake.base_url());
  // The 500 comes with a valid list and the 404 below with an error object. Both calls succeed,
  // since the body alone decides; for get_model that means an unknown name gives a card of nulls.
  fake.on("GET", "/api/tags", Script::whole(500, R"({"models":[)" + local_entry() + "]}"));
  fake.on("GET", "/api/ps", Script::whole(200, R"({"models":[]})"));
  fake.on("POST", "/api/show", Script::whole(404, R"({"error":"model 'nope' not found"})"));

  auto tags = env.call("list_local_models");
  ASSERT_TRUE(tags.ok) << tags.json;
  EXPECT_EQ(tags.value()["models"][0]["size"], 4661224676u);
  EXPECT_EQ(tags.value()["models"][0]["modified_at"], "2024-07-23T10:11:12.500+02:00");

  auto ps = env.call("list_running_models");
  ASSERT_TRUE(ps.ok) << ps.json;
  EXPECT_EQ(ps.json, R"({"models":[]})");

  auto show = env.call("get_model", {{"name", " nope "}});
  ASSERT_TRUE(show.ok) << show.json;
  EXPECT_EQ(show.json, R"({"modelfile":null,"parameters":null,"template":null,"details":null,"model_info":null})");
  const auto requests = fake.requests("/api/show");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"name":" nope ","verbose":null})");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
}

TEST(ModelCommands, UndecodableBodiesShowTheConnectionSentenceWithoutAddress) {
  FakeOllama fake;
  TestEnv env(fake.base_url());
  // The route is scripted again in each round, replacing the previous reply. The last body is
  // well-formed JSON whose negative size is refused by the record, so parser and record failures
  // give the same sentence.
  for (const std::string& body :
       {std::string(R"({"error":"boom"})"), std::string(""), std::string(R"({"models":[]}{"models":[]})"),
        R"({"models":[)" + local_entry("-5") + "]}"}) {
    fake.on("GET", "/api/tags", Script::whole(200, body));
    auto r = env.call("list_local_models");
    EXPECT_FALSE(r.ok) << body;
    EXPECT_EQ(r.error(), kUnknownAddress) << body;
  }
  fake.on("POST", "/api/show", Script::whole(200, "[1]"));
  EXPECT_EQ(env.call("get_model", {{"name", "m"}}).error(), kUnknownAddress);
}

TEST(ModelCommands, ServerDownNamesTheRequestUrl) {
  std::string base;
  {
    FakeOllama gone;
    base = gone.base_url();
  }
  TestEnv env(base);
  const std::pair<const char*, const char*> cases[] = {
      {"list_local_models", "/api/tags"}, {"list_running_models", "/api/ps"}, {"get_model", "/api/show"},
      {"copy_model", "/api/copy"},        {"delete_model", "/api/delete"},
  };
  for (const auto& [cmd, path] : cases) {
    // One set of arguments covers the five commands, so each receives some that it does not use.
    auto r = env.call(cmd, {{"name", "m"}, {"source", "a"}, {"destination", "b"}, {"model", "m"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "Failed to connect to the Ollama server at " + base + path + ". Is the Ollama server running?")
        << cmd;
  }
}

TEST(ModelCommands, CopyAndDeleteAreJudgedByStatusAlone) {
  FakeOllama fake;
  TestEnv env(fake.base_url());
  // A null text means success, which of these statuses 200 alone brings: 201 and 204 are reported
  // as errors too. 404 has a name of its own.
  const std::pair<int, const char*> cases[] = {
      {200, nullptr},     {201, "ErrorStatus(201)"}, {204, "ErrorStatus(204)"}, {400, "ErrorStatus(400)"},
      {404, "NotExists"}, {500, "ErrorStatus(500)"},
  };
  for (const auto& [status, text] : cases) {
    // A 204 carries no body by definition; every other reply carries one that is never read.
    const std::string body = status == 204 ? "" : R"({"error":"explanation"})";
    fake.on("POST", "/api/copy", Script::whole(status, body));
    fake.on("DELETE", "/api/delete", Script::whole(status, status == 204 ? "" : "not json"));
    auto copy = env.call("copy_model", {{"source", "a"}, {"destination", ""}});
    auto del = env.call("delete_model", {{"model", " m "}});
    for (const auto* r : {&copy, &del}) {
      if (text) {
        EXPECT_FALSE(r->ok) << status;
        EXPECT_EQ(r->error(), text) << status;
      } else {
        EXPECT_TRUE(r->ok) << status << r->json;
        EXPECT_EQ(r->json, "null");
      }
    }
  }
  // The first recorded request belongs to the 200 round; it shows that the empty destination, and
  // below it the spaces around the name, were sent as given.
  const auto copies = fake.requests("/api/copy");
  ASSERT_FALSE(copies.empty());
  EXPECT_EQ(copies[0].body, R"({"source":"a","destination":""})");
  const auto deletes = fake.requests("/api/delete");
  ASSERT_FALSE(deletes.empty());
  EXPECT_EQ(deletes[0].method, "DELETE");
  EXPECT_EQ(deletes[0].target, "/api/delete");
  EXPECT_EQ(deletes[0].body, R"({"name":" m "})");
}

TEST(ModelCommands, AServerThatNeverAnswersTimesOutAndCopyDeleteNeedOnlyTheStatus) {
  FakeOllama fake;
  TestEnv env(fake.base_url());
  // The 300 ms limits keep the cases quick and are the source of the 0.3 seconds in the messages.
  env.state().ollama_client.set_limits(
      {std::chrono::seconds(5), std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  const std::string base = fake.base_url();
  struct Case {
    const char* command;
    Json args;
    const char* method;
    const char* path;
    Script reply;
    std::optional<std::string> error;  // nothing: resolves with null
  };
  // A hung reply brings no status, a stalled one brings the status and withholds the body.
  // list_local_models and get_model need the body, so a stalled reply times out for them; copy and
  // delete time out just on the hung one.
  const Case cases[] = {
      {"list_local_models", Json::object(), "GET", "/api/tags", Script::hung(),
       "The Ollama server at " + base + "/api/tags did not answer within 0.3 seconds."},
      {"list_local_models", Json::object(), "GET", "/api/tags", Script::stalled(200),
       "The Ollama server at " + base + "/api/tags did not answer within 0.3 seconds."},
      {"list_running_models", Json::object(), "GET", "/api/ps", Script::hung(),
       "The Ollama server at " + base + "/api/ps did not answer within 0.3 seconds."},
      {"get_model",
       {{"name", "m"}},
       "POST",
       "/api/show",
       Script::stalled(200),
       "The Ollama server at " + base + "/api/show did not answer within 0.3 seconds."},
      {"copy_model",
       {{"source", "a"}, {"destination", "b"}},
       "POST",
       "/api/copy",
       Script::hung(),
       "The Ollama server at " + base + "/api/copy did not answer within 0.3 seconds."},
      {"delete_model",
       {{"model", "m"}},
       "DELETE",
       "/api/delete",
       Script::hung(),
       "The Ollama server at " + base + "/api/delete did not answer within 0.3 seconds."},
      // The status is all that copy and delete look at: a body that never comes is not awaited.
      {"copy_model", {{"source", "a"}, {"destination", "b"}}, "POST", "/api/copy", Script::stalled(200), std::nullopt},
      {"delete_model", {{"model", "m"}}, "DELETE", "/api/delete", Script::stalled(200), std::nullopt},
      {"delete_model", {{"model", "m"}}, "DELETE", "/api/delete", Script::stalled(404), "NotExists"},
      {"copy_model",
       {{"source", "a"}, {"destination", "b"}},
       "POST",
       "/api/copy",
       Script::stalled(500),
       "ErrorStatus(500)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + (c.reply.hang ? "hung" : "stalled"));
    fake.on(c.method, c.path, c.reply);
    auto r = env.call(c.command, c.args);
    if (c.error) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r.ok) << r.json;
      EXPECT_EQ(r.json, "null");
    }
  }
}

TEST(ModelCommands, ServerCallsThatHangNeverStarveDatabaseCommands) {
  TestEnv env;
  FakeOllama fake;  // destroyed first: its hung connections close before the environment stops
  OllamaClient client = OllamaClient::from_uri(fake.base_url());
  env.state().ollama_client = client;
  fake.on("GET", "/api/tags", Script::hung());
  fake.on("GET", "/api/ps", Script::hung());
  std::vector<std::shared_ptr<RecordingCall>> hung;
  // The calls are started without waiting and kept, so that they stay pending while the database
  // commands run. Odd numbers list local models, even ones running models.
  for (int i = 0; i < 100; ++i) hung.push_back(env.start(i % 2 ? "list_local_models" : "list_running_models"));
  // The database commands have to compete with calls already under way, so the test first waits
  // for requests to reach the server.
  ASSERT_TRUE(fake.wait_for_requests(10));
  const std::pair<const char*, Json> commands[] = {{"get_settings", Json::object()},
                                                   {"list_sessions", {{"mode", "normal"}}},
                                                   {"list_all_agent_templates", Json::object()},
                                                   {"get_default_model", Json::object()}};
  for (const auto& [command, args] : commands) {
    // The bounded wait turns starvation into a failed assertion instead of a test that blocks.
    auto r = env.start(command, args)->wait(std::chrono::seconds(10));
    ASSERT_TRUE(r) << command << " waited behind the hung server calls";
    EXPECT_TRUE(r->ok) << command << ": " << r->json;
  }
  // Had a hung call been answered by now, the commands above would not have run beside the full
  // load.
  for (const auto& call : hung) EXPECT_FALSE(call->answered());
}

TEST(DefaultModel, StoredPerProfileAsGivenAndReplaced) {
  TestEnv env;
  EXPECT_EQ(env.call("get_default_model").json, "null");

  // Spaces are kept, and an empty name is stored as an empty string, distinct from the null
  // returned before the first set.
  for (const char* name : {"llama3.1:8b", "  spaced  ", ""}) {
    auto set = env.call("set_default_model", {{"newModel", name}});
    ASSERT_TRUE(set.ok) << set.json;
    EXPECT_EQ(set.json, "null");
    EXPECT_EQ(env.call("get_default_model").value(), name);
  }
  // Three names have been set by now, so a single row shows that a later one replaces the earlier
  // instead of adding to it.
  auto conn = env.conn();
  auto stmt = conn->prepare("SELECT COUNT(*) FROM default_models");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.get_i64(0), 1);

  // A refused null leaves the stored name alone: the value read back is still the empty string
  // from the loop's last round.
  auto bad = env.call("set_default_model", {{"newModel", nullptr}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(env.call("get_default_model").value(), "");
}

}  // namespace
}  // namespace corvala
