#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "corvala_version.h"
#include "http/client.h"
#include "http/curl_library.h"
#include "ollama/client.h"
#include "ollama/models.h"
#include "support/fake_ollama.h"
#include "utils/http.h"

using namespace corvala;
using corvala::testing::FakeOllama;
using corvala::testing::Script;
using corvala::testing::Step;
using namespace std::chrono_literals;

namespace {

const char* kChunk1 =
    R"({"model":"m","created_at":"2024-05-01T10:00:00.5Z","message":{"role":"assistant","content":"Hel"},"done":false})";
const char* kChunk2 =
    R"({"model":"m","created_at":"2024-05-01T10:00:01+02:00","message":{"role":"assistant","content":"lo"},"done":false})";
const char* kFinal =
    R"({"model":"m","created_at":"2024-05-01T10:00:02Z","message":{"role":"assistant","content":""},"done":true,"done_reason":"stop","total_duration":18446744073709551615,"load_duration":2,"prompt_eval_count":3,"prompt_eval_duration":4,"eval_count":5,"eval_duration":6})";

ChatCall simple_call(std::optional<bool> stream = std::nullopt) {
  ChatCall c;
  c.model = "llama3";
  c.messages.push_back({"system", "Be brief.", std::nullopt, std::nullopt, std::nullopt});
  c.messages.push_back({"user", "Hi", std::nullopt, std::nullopt, std::nullopt});
  c.stream = stream;
  return c;
}

struct Collected {
  std::vector<ChatChunk> chunks;
  std::vector<Error> errors;
  std::vector<bool> order_ok;  // true: chunk, false: error
  StreamEnd end = StreamEnd::Finished;
};

Collected collect(const OllamaClient& client, const ChatCall& call, const CancelLatch* cancel = nullptr) {
  Collected out;
  out.end = client.chat_stream(
      call,
      [&](StreamItem<ChatChunk>&& item) {
        if (item.ok()) {
          out.chunks.push_back(std::move(item.get()));
          out.order_ok.push_back(true);
        } else {
          out.errors.push_back(item.error());
          out.order_ok.push_back(false);
        }
        return true;
      },
      cancel);
  return out;
}

// A loopback port with nothing listening on it.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

TEST(OllamaClient, ChatFormatIsWrittenOnlyWithAValue) {
  ChatCall call = simple_call(true);
  EXPECT_FALSE(call.to_json().contains("format"));
  call.format = "json";
  const OJson body = call.to_json();
  EXPECT_EQ(body["format"], "json");
  // Its place in the fixed order, after the messages.
  EXPECT_EQ(std::next(body.begin(), 2).key(), "format");
}

TEST(OllamaClient, ChatRequestBodyAndHeaders) {
  FakeOllama server;
  server.on("POST", "/api/chat", Script::whole(200, kFinal));
  auto client = OllamaClient::from_uri(server.base_url());
  ChatChunk reply = client.chat(simple_call(false));
  EXPECT_TRUE(reply.done);

  auto reqs = server.requests("/api/chat");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/chat");
  EXPECT_EQ(reqs[0].body, R"({"model":"llama3","messages":[)"
                          R"({"role":"system","content":"Be brief.","images":null,"tool_calls":null,"thinking":null},)"
                          R"({"role":"user","content":"Hi","images":null,"tool_calls":null,"thinking":null}],)"
                          R"("options":null,"stream":false,"keep_alive":null,"tools":null,"think":null})");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_EQ(reqs[0].headers["accept"], "*/*");
  EXPECT_EQ(reqs[0].headers["user-agent"], OllamaClient::user_agent());
  EXPECT_EQ(reqs[0].headers["host"], "127.0.0.1:" + std::to_string(server.port()));
}

TEST(OllamaClient, UserAgentNamesLibraryAndVersion) {
  const std::string ua = OllamaClient::user_agent();
  EXPECT_EQ(ua.rfind(std::string("corvala-ollama/") + kVersion + " (libcurl/", 0), 0u) << ua;
  EXPECT_EQ(ua.back(), ')');
}

TEST(OllamaClient, ImagesAndThinkingAreWritten) {
  ChatCall c = simple_call();
  c.messages[1].images = std::vector<std::string>{"aGk=", "eW8="};
  c.messages.push_back({"assistant", "ok", std::nullopt, std::nullopt, std::string("hmm")});
  const std::string body = c.to_json().dump();
  EXPECT_NE(body.find(R"("content":"Hi","images":["aGk=","eW8="],"tool_calls":null)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"({"role":"assistant","content":"ok","images":null,"tool_calls":null,"thinking":"hmm"})"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(R"("stream":null)"), std::string::npos);
}

TEST(OllamaClient, BaseWithPathStillHitsRootEndpoint) {
  FakeOllama server;
  server.on("GET", "/api/tags", Script::whole(200, R"({"models":[]})"));
  auto client = OllamaClient::from_uri(server.base_url() + "/some/dir/?q=1#frag");
  EXPECT_EQ(client.endpoint_url("/api/tags"), server.base_url() + "/api/tags");
  auto reply = client.request("GET", "/api/tags", std::nullopt);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"models":[])"
                        "}");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/tags");
}

TEST(OllamaClient, DefaultLocalAddress) {
  auto client = OllamaClient::default_local();
  EXPECT_EQ(client.endpoint_url("/api/tags"), "http://127.0.0.1:11434/api/tags");
}

TEST(OllamaClient, FromUriFailures) {
  struct Case {
    const char* uri;
    UrlErrorKind kind;
  } cases[] = {
      {"127.0.0.1:11434", UrlErrorKind::RelativeUrlWithoutBase},
      {"http://", UrlErrorKind::EmptyHost},
      {"http://127.0.0.1:99999", UrlErrorKind::InvalidPort},
  };
  for (const auto& c : cases) {
    try {
      (void)OllamaClient::from_uri(c.uri);
      ADD_FAILURE() << c.uri;
    } catch (const Error& e) {
      ASSERT_NE(e.ollama(), nullptr) << c.uri;
      EXPECT_EQ(e.ollama()->kind, OllamaError::Kind::UrlParsing) << c.uri;
      EXPECT_EQ(e.ollama()->url_kind, c.kind) << c.uri;
    }
  }
  try {
    (void)OllamaClient::from_uri("127.0.0.1:11434");
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "UrlParsing(RelativeUrlWithoutBase)");
  }
}

TEST(OllamaClient, HostColonPortBaseFailsEveryRequest) {
  auto client = OllamaClient::from_uri("localhost:11434");
  EXPECT_EQ(client.base_url().scheme(), "localhost");
  try {
    client.request("GET", "/api/tags", std::nullopt);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "UrlParsing(RelativeUrlWithCannotBeABaseBase)");
  }
  try {
    collect(client, simple_call());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "UrlParsing(RelativeUrlWithCannotBeABaseBase)");
  }
}

TEST(OllamaClient, ConnectionRefusedShowsUrlWithoutCredentials) {
  const auto port = std::to_string(closed_port());
  struct Case {
    std::string base;
    std::string shown;
  } cases[] = {
      {"http://127.0.0.1:" + port, "http://127.0.0.1:" + port + "/api/tags"},
      {"http://alice:secret@127.0.0.1:" + port + "/x?y", "http://127.0.0.1:" + port + "/api/tags"},
  };
  for (const auto& c : cases) {
    auto client = OllamaClient::from_uri(c.base);
    try {
      client.request("GET", "/api/tags", std::nullopt);
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(),
                "Failed to connect to the Ollama server at " + c.shown + ". Is the Ollama server running?");
      EXPECT_EQ(e.debug().find("secret"), std::string::npos);
    }
  }
  // A streamed request that cannot connect throws the same way.
  auto client = OllamaClient::from_uri("http://127.0.0.1:" + port);
  try {
    collect(client, simple_call());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Failed to connect to the Ollama server at http://127.0.0.1:" + port +
                               "/api/chat. Is the Ollama server running?");
  }
}

TEST(OllamaClient, WholeChatThatDoesNotDecodeIsUnknownAddress) {
  Script cut = Script::whole(200, std::string(kFinal).substr(0, 40));
  cut.steps.push_back(Step::disconnect());
  cut.steps.push_back(Step::write(std::string(kFinal).substr(40)));
  const Script cases[] = {
      Script::whole(404, R"({"error":"model not found"})"),
      Script::whole(200, std::string(kChunk1) + "\n" + kFinal),
      Script::whole(200, ""),
      cut,
  };
  FakeOllama server;
  auto client = OllamaClient::from_uri(server.base_url());
  for (const auto& s : cases) {
    server.enqueue("POST", "/api/chat", s);
    try {
      client.chat(simple_call(false));
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(),
                "Failed to connect to the Ollama server at unknown address. Is the Ollama server running?");
    }
  }
  // A body cut short fails a whole request the same way.
  server.enqueue("POST", "/api/show", cut);
  try {
    client.request("POST", "/api/show", OJson::object());
    ADD_FAILURE();
  } catch (const Error& e) {
    ASSERT_NE(e.ollama(), nullptr);
    EXPECT_EQ(e.ollama()->kind, OllamaError::Kind::ClientCreation);
    EXPECT_EQ(e.ollama()->url, "");
  }
}

TEST(OllamaClient, StreamFraming) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool chunked;
    std::size_t chunks;
    std::size_t errors;
  };
  const std::string c1 = kChunk1, c2 = kChunk2, fin = kFinal;
  std::vector<Case> cases = {
      {"one object per write", {Step::write(c1 + "\n"), Step::write(c2 + "\n"), Step::write(fin + "\n")}, true, 3, 0},
      {"two objects in one write", {Step::write(c1 + "\n" + c2 + "\n"), Step::write(fin + "\n")}, true, 3, 0},
      {"object split over writes",
       {Step::write(c1.substr(0, 10)), Step::wait(20ms), Step::write(c1.substr(10) + "\n" + fin.substr(0, 5)),
        Step::write(fin.substr(5) + "\n")},
       true,
       2,
       0},
      {"final line without newline", {Step::write(c1 + "\n"), Step::write(fin)}, true, 2, 0},
      {"blank and CRLF lines skipped",
       {Step::write("\n  \r\n" + c1 + "\r\n\n"), Step::write(fin + "\n\n")},
       true,
       2,
       0},
      {"content-length body", {Step::write(c1 + "\n"), Step::write(fin + "\n")}, false, 2, 0},
      {"error object",
       {Step::write(R"({"error":"model not found"})"
                    "\n")},
       true,
       0,
       1},
      {"bad line between good ones", {Step::write(c1 + "\n{oops\n" + fin + "\n")}, true, 2, 1},
  };
  FakeOllama server;
  auto client = OllamaClient::from_uri(server.base_url());
  for (auto& c : cases) {
    Script s;
    s.chunked = c.chunked;
    s.steps = c.steps;
    server.enqueue("POST", "/api/chat", std::move(s));
    auto got = collect(client, simple_call());
    EXPECT_EQ(got.end, StreamEnd::Finished) << c.name;
    EXPECT_EQ(got.chunks.size(), c.chunks) << c.name;
    EXPECT_EQ(got.errors.size(), c.errors) << c.name;
    for (const auto& e : got.errors) {
      ASSERT_NE(e.ollama(), nullptr);
      EXPECT_EQ(e.ollama()->kind, OllamaError::Kind::JsonDecoding) << c.name;
    }
    if (c.chunks >= 2) {
      EXPECT_EQ(got.chunks.front().message->content, "Hel") << c.name;
      EXPECT_TRUE(got.chunks.back().done) << c.name;
      EXPECT_EQ(got.chunks.back().total_duration, std::optional<std::uint64_t>(18446744073709551615ull)) << c.name;
      EXPECT_EQ(got.chunks.back().eval_duration, std::optional<std::uint64_t>(6)) << c.name;
    }
  }
}

TEST(OllamaClient, ErrorObjectMessageText) {
  FakeOllama server;
  server.on("POST", "/api/chat", Script::ndjson({R"({"error":"model not found"})"}));
  auto client = OllamaClient::from_uri(server.base_url());
  auto got = collect(client, simple_call());
  ASSERT_EQ(got.errors.size(), 1u);
  EXPECT_EQ(got.errors[0].message(), R"(JsonDecoding(Error("missing field `model`", line: 0, column: 0)))");
}

TEST(OllamaClient, DisconnectMidBodyYieldsAConnectionLostItemNamingTheAddress) {
  FakeOllama server;
  for (bool chunked : {true, false}) {
    Script s;
    s.chunked = chunked;
    // Content-Length counts the write after the disconnect, which never goes out.
    s.steps = {Step::write(std::string(kChunk1) + "\n"), Step::write(std::string(kChunk2).substr(0, 20)),
               Step::disconnect(), Step::write(std::string(kChunk2).substr(20) + "\n")};
    server.enqueue("POST", "/api/chat", std::move(s));
    auto client = OllamaClient::from_uri(server.base_url());
    auto got = collect(client, simple_call());
    SCOPED_TRACE(chunked ? "chunked" : "content-length");
    EXPECT_EQ(got.end, StreamEnd::Finished);
    ASSERT_EQ(got.chunks.size(), 1u);
    ASSERT_EQ(got.errors.size(), 1u);
    EXPECT_EQ(got.order_ok, (std::vector<bool>{true, false}));
    EXPECT_EQ(got.errors[0].message(),
              "The connection to the Ollama server at " + server.base_url() + "/api/chat was lost.");
  }
}

TEST(OllamaClient, CancelClosesSilentStreamAtOnce) {
  // Silent after one chunk, and silent from the first byte of the body.
  for (int before : {1, 0}) {
    SCOPED_TRACE(before);
    FakeOllama server;
    Script s;
    if (before) s.steps.push_back(Step::write(std::string(kChunk1) + "\n"));
    s.steps.push_back(Step::hold());
    server.on("POST", "/api/chat", std::move(s));
    auto client = OllamaClient::from_uri(server.base_url());
    CancelLatch cancel;
    std::atomic<int> seen{0};
    std::thread canceller([&] {
      server.wait_for_requests(1);
      while (seen.load() < before) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(50ms);
      cancel.trigger();
    });
    const auto start = std::chrono::steady_clock::now();
    const StreamEnd end = client.chat_stream(
        simple_call(),
        [&](StreamItem<ChatChunk>&& item) {
          EXPECT_TRUE(item.ok());
          ++seen;
          return true;
        },
        &cancel);
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_EQ(end, StreamEnd::Canceled);
    EXPECT_EQ(seen.load(), before);
    EXPECT_LT(took, 900ms);
    EXPECT_TRUE(server.wait_for_no_connections(2s));
  }
}

TEST(OllamaClient, CancelledLatchSendsNothing) {
  FakeOllama server;
  server.on("POST", "/api/chat", Script::ndjson({kChunk1, kFinal}));
  auto client = OllamaClient::from_uri(server.base_url());
  CancelLatch cancel;
  cancel.trigger();
  int items = 0;
  EXPECT_EQ(client.chat_stream(
                simple_call(), [&](StreamItem<ChatChunk>&&) { return ++items, true; }, &cancel),
            StreamEnd::Canceled);
  EXPECT_EQ(items, 0);
  EXPECT_TRUE(server.requests().empty());
}

TEST(OllamaClient, CancelFromTheCallbackEndsAtOnce) {
  FakeOllama server;
  server.on("POST", "/api/chat", Script::ndjson({std::string(kChunk1) + "\n" + kChunk2, kFinal}));
  auto client = OllamaClient::from_uri(server.base_url());
  CancelLatch cancel;
  int items = 0;
  const auto end = client.chat_stream(
      simple_call(),
      [&](StreamItem<ChatChunk>&&) {
        ++items;
        cancel.trigger();
        return true;
      },
      &cancel);
  EXPECT_EQ(end, StreamEnd::Canceled);
  EXPECT_EQ(items, 1);  // the second line of the same piece is not handed on
}

TEST(OllamaClient, CallbackStopEndsStream) {
  FakeOllama server;
  server.on("POST", "/api/chat", Script::ndjson({kChunk1, kChunk2, kFinal}));
  auto client = OllamaClient::from_uri(server.base_url());
  int n = 0;
  auto end = client.chat_stream(
      simple_call(), [&](StreamItem<ChatChunk>&&) { return ++n < 2; }, nullptr);
  EXPECT_EQ(end, StreamEnd::Stopped);
  EXPECT_EQ(n, 2);
}

TEST(OllamaClient, ACallbackThatThrowsStopsTheTransferAndLeavesTheClientWorking) {
  FakeOllama server;
  server.on("POST", "/api/chat", Script::ndjson({kChunk1, kChunk2, kFinal}));
  server.on("GET", "/api/tags", Script::whole(200, R"({"models":[]})"));
  auto client = OllamaClient::from_uri(server.base_url());
  // More failures than the client keeps idle handles: none of them may be used again broken.
  for (int i = 0; i < 12; ++i) {
    EXPECT_THROW(client.chat_stream(
                     simple_call(),
                     [](StreamItem<ChatChunk>&&) -> bool { throw std::runtime_error("the reader failed"); }, nullptr),
                 std::runtime_error);
  }
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(client.request("GET", "/api/tags", std::nullopt).body, R"({"models":[]})");
    auto got = collect(client, simple_call());
    EXPECT_EQ(got.chunks.size(), 3u);
    EXPECT_TRUE(got.errors.empty());
  }
}

TEST(OllamaClient, DeleteSendsJsonBody) {
  FakeOllama server;
  server.on("DELETE", "/api/delete", Script::whole(200, ""));
  auto client = OllamaClient::from_uri(server.base_url());
  OJson body = OJson::object();
  body["model"] = "m";
  auto reply = client.request("DELETE", "/api/delete", body);
  EXPECT_EQ(reply.status, 200);
  auto reqs = server.requests("/api/delete");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "DELETE");
  EXPECT_EQ(reqs[0].body, R"({"model":"m"})");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
}

TEST(OllamaClient, SequentialRequestsReuseTheConnection) {
  FakeOllama server;
  server.on("GET", "/api/tags", Script::whole(200, R"({"models":[]})"));
  server.on("POST", "/api/chat", Script::ndjson({kChunk1, kFinal}));
  auto client = OllamaClient::from_uri(server.base_url());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(client.request("GET", "/api/tags", std::nullopt).status, 200);
    EXPECT_EQ(collect(client, simple_call()).chunks.size(), 2u);
  }
  EXPECT_EQ(server.open_connections(), 1u);
  auto tags = server.requests("/api/tags");
  ASSERT_EQ(tags.size(), 5u);
  EXPECT_EQ(tags[0].headers.count("content-type"), 0u);
  EXPECT_EQ(tags[0].body, "");
}

TEST(OllamaClient, ConcurrentRequestsShareOneClient) {
  FakeOllama server;
  server.on("GET", "/api/ps", Script::whole(200, R"({"models":[]})"));
  auto client = OllamaClient::from_uri(server.base_url());
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 10; ++k) {
        if (client.request("GET", "/api/ps", std::nullopt).status == 200) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 80);
}

// The start loads the HTTP library on a thread of its own: requests that come while it loads
// wait for it, and each is sent once.
TEST(HttpLibrary, RequestsThatComeWhileItLoadsWaitForIt) {
  FakeOllama server;
  server.on("GET", "/api/ps", Script::whole(200, R"({"models":[]})"));
  const http::Client client("corvala-test");
  http::preload_curl();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (client.perform({.url = server.base_url() + "/api/ps"}).status == 200) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST(WebClient, UserAgentAndBuiltOnce) {
  std::vector<const WebClient*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &http_client(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<const WebClient*>(seen.begin(), seen.end()).size(), 1u);
  const std::string& ua = http_client().user_agent();
  EXPECT_EQ(ua.rfind(std::string("corvala/") + kVersion + " (libcurl", 0), 0u) << ua;
  EXPECT_EQ(ua.back(), ')');

  FakeOllama server;
  server.on("GET", "/page", Script::whole(200, "<html></html>"));
  Script redirect = Script::whole(302, "");
  redirect.headers = {{"Location", "/page"}};
  server.on("GET", "/old", redirect);
  auto res = http_client().get(server.base_url() + "/old");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "<html></html>");
  EXPECT_EQ(res.content_type, "application/json; charset=utf-8");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/old");
  EXPECT_EQ(reqs[1].target, "/page");
  EXPECT_EQ(reqs[1].headers["user-agent"], ua);
  EXPECT_EQ(reqs[1].headers["accept"], "*/*");
  EXPECT_EQ(reqs[1].headers.count("content-type"), 0u);
}

TEST(WebClient, TransportFailureIsHttpError) {
  try {
    http_client().get("http://127.0.0.1:" + std::to_string(closed_port()) + "/x");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Http);
    EXPECT_EQ(e.message().rfind("HttpError { kind: Request", 0), 0u) << e.message();
  }
}

TEST(ChatChunk, StrictDecoding) {
  const std::string head = R"({"model":"m","created_at":"2024-05-01T10:00:00Z",)";
  struct Case {
    std::string json;
    bool ok;
    std::string error;  // part of the reader's text when it fails
  } cases[] = {
      {head + R"("done":false,"done_reason":"stop","extra":{"a":[1]}})", true, ""},
      {head + R"("message":null,"done":true,"eval_count":null})", true, ""},
      {head + R"("message":{"role":"tool","content":"x","images":null,"tool_calls":null,"thinking":null},"done":true})",
       true, ""},
      {head + R"("message":{"role":"assistant","content":"x","thinking":"t","images":["aGk="]},"done":false})", true,
       ""},
      {head + R"("eval_count":1})", false, "missing field `done`"},
      {R"({"created_at":"2024-05-01T10:00:00Z","done":true})", false, "missing field `model`"},
      {R"({"model":"m","done":true})", false, "missing field `created_at`"},
      {head + R"("done":true,"done":false})", false, "duplicate field `done`"},
      {head + R"("message":{"role":"user","content":"a","content":"b"},"done":true})", false,
       "duplicate field `content`"},
      {head + R"("done":"yes"})", false, "invalid type: string \"yes\", expected a boolean"},
      {head + R"("done":true,"eval_count":-1})", false, "expected u64"},
      {head + R"("done":true,"eval_count":1.5})", false, "expected u64"},
      {head + R"("done":true,"eval_count":18446744073709551616})", false, "expected u64"},
      {head + R"("message":{"role":"robot","content":"x"},"done":true})", false, "unknown variant `robot`"},
      {head + R"("message":{"role":"user"},"done":true})", false, "missing field `content`"},
      {head + R"("message":5,"done":true})", false, "invalid type: integer 5, expected struct ChatTurn"},
      {head + R"("message":{"role":"user","content":"a","images":"x"},"done":true})", false,
       "invalid type: string \"x\", expected a sequence"},
      {head + R"("message":{"role":"user","content":"a","tool_calls":{}},"done":true})", false,
       "invalid type: map, expected a sequence"},
      {R"({"model":"m","created_at":"2024-05-01 10:00:00","done":true})", false, "premature end of input"},
      {R"({"model":"m","created_at":"yesterday","done":true})", false, "invalid"},
      {R"({"model":"m","created_at":"2024-02-30T10:00:00Z","done":true})", false, "out of range"},
      {R"({"model":"m","created_at":"2024-05-01T10:00:00","done":true})", false, "premature end of input"},
      {R"({"error":"model not found"})", false, "missing field `model`"},
      {R"([1,2])", false, "invalid type: sequence"},
      {head + R"("done":true} {"x":1})", false, ""},
  };
  for (const auto& c : cases) {
    try {
      (void)ChatChunk::from_json(parse_strict(c.json));
      EXPECT_TRUE(c.ok) << c.json;
    } catch (const JsonError& e) {
      EXPECT_FALSE(c.ok) << c.json << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.json << ": " << e.what();
    }
  }
}

TEST(ChatChunk, CountersAndTextsExact) {
  const auto c = ChatChunk::from_json(parse_strict(
      R"({"model":"m","created_at":"2024-05-01T10:00:00.123456789+05:30","message":{"role":"assistant","content":"a\u00e9","thinking":"t"},"done":true,)"
      R"("total_duration":18446744073709551615,"load_duration":9007199254740993,"prompt_eval_count":0,"prompt_eval_duration":1,"eval_count":2,"eval_duration":3})"));
  EXPECT_EQ(c.created_at, "2024-05-01T10:00:00.123456789+05:30");
  ASSERT_TRUE(c.message);
  EXPECT_EQ(c.message->content, "a\xc3\xa9");
  EXPECT_EQ(c.message->thinking, std::optional<std::string>("t"));
  EXPECT_EQ(c.total_duration, std::optional<std::uint64_t>(18446744073709551615ull));
  EXPECT_EQ(c.load_duration, std::optional<std::uint64_t>(9007199254740993ull));
  EXPECT_EQ(c.prompt_eval_count, std::optional<std::uint64_t>(0));
  EXPECT_EQ(c.eval_duration, std::optional<std::uint64_t>(3));
}

TEST(OllamaClient, StreamedDuplicateKeyAndNegativeCounterAreDecodeErrors) {
  FakeOllama server;
  server.on(
      "POST", "/api/chat",
      Script::ndjson({R"({"model":"m","model":"n","created_at":"2024-05-01T10:00:00Z","done":false})",
                      R"({"model":"m","created_at":"2024-05-01T10:00:00Z","done":true,"eval_count":-5})", kFinal}));
  auto client = OllamaClient::from_uri(server.base_url());
  auto got = collect(client, simple_call());
  EXPECT_EQ(got.order_ok, (std::vector<bool>{false, false, true}));
  ASSERT_EQ(got.errors.size(), 2u);
  EXPECT_EQ(got.errors[0].message(), R"(JsonDecoding(Error("duplicate field `model`", line: 0, column: 0)))");
  EXPECT_NE(got.errors[1].message().find("JsonDecoding(Error(\"invalid value: integer `-5`, expected u64\""),
            std::string::npos)
      << got.errors[1].message();
}

// The line hook the generation and the pull read: an error object of the server comes with its
// own text (for chat: any object with an "error" text; for a pull: one without "status"), other
// lines that are no record with none, and the reply's status is known.
TEST(OllamaClient, StreamedServerErrorObjectsCarryTheirText) {
  FakeOllama server;
  Script chat =
      Script::ndjson({R"({"error":"model \"x\" not found"})", R"({"error":5})", R"({"status":"s","error":"e"})"});
  chat.status = 404;
  server.on("POST", "/api/chat", chat);
  server.on(
      "POST", "/api/pull",
      Script::ndjson({R"({"status":"pulling"})", R"({"status":"x","error":"ignored"})", R"({"error":"disk full"})"}));
  auto client = OllamaClient::from_uri(server.base_url());

  std::vector<std::optional<std::string>> texts;
  long status = 0;
  client.chat_stream(
      simple_call(),
      [&](StreamItem<ChatChunk>&& item) {
        EXPECT_FALSE(item.ok());
        EXPECT_EQ(item.error().ollama()->kind, OllamaError::Kind::JsonDecoding);
        texts.push_back(item.server_error);
        return true;
      },
      nullptr, &status);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(texts, (std::vector<std::optional<std::string>>{"model \"x\" not found", std::nullopt, "e"}));

  std::vector<std::string> pulled;
  pull_stream(
      client, "m",
      [&](StreamItem<PullLine>&& item) {
        pulled.push_back(item.ok() ? "status " + item.get().status : item.server_error.value_or("none"));
        return true;
      },
      nullptr);
  EXPECT_EQ(pulled, (std::vector<std::string>{"status pulling", "status x", "disk full"}));
}

namespace {

// Sends raw bytes to the server and reads until `replies` complete replies (by Content-Length) arrived.
std::string raw_exchange(std::uint16_t port, const std::string& bytes, int replies) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  std::string got;
  char buf[4096];
  for (;;) {
    int complete = 0;
    std::size_t pos = 0;
    while (true) {
      const auto head_end = got.find("\r\n\r\n", pos);
      if (head_end == std::string::npos) break;
      const auto cl = got.find("Content-Length: ", pos);
      if (cl == std::string::npos || cl > head_end) break;
      const std::size_t len = std::stoul(got.substr(cl + 16));
      if (got.size() < head_end + 4 + len) break;
      ++complete;
      pos = head_end + 4 + len;
    }
    if (complete >= replies) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

}  // namespace

TEST(FakeOllamaServer, RecordsChunkedAndSizedBodiesOnOneConnection) {
  FakeOllama server;
  server.on("POST", "/api/x", Script::whole(200, "first"));
  const std::string reply = raw_exchange(server.port(),
                                         "POST /api/x?y=1 HTTP/1.1\r\nHost: a\r\nX-Test: A\r\nX-Test: B\r\n"
                                         "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\n\r\n"
                                         "GET /nowhere HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nhi",
                                         2);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("\r\n\r\nfirst"), std::string::npos);
  EXPECT_NE(reply.find("HTTP/1.1 404 Not Found\r\n"), std::string::npos);
  EXPECT_NE(reply.find(R"({"error":"not found"})"), std::string::npos);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/x?y=1");
  EXPECT_EQ(reqs[0].path, "/api/x");
  EXPECT_EQ(reqs[0].headers["x-test"], "A, B");
  EXPECT_EQ(reqs[0].body, "abcde");
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].body, "hi");
  EXPECT_TRUE(server.wait_for_no_connections());
}

TEST(FakeOllamaServer, QueuedRepliesComeBeforeTheFixedOne) {
  FakeOllama server;
  server.on("GET", "/api/ps", Script::whole(200, "fixed"));
  server.enqueue("GET", "/api/ps", Script::whole(500, "queued"));
  auto client = OllamaClient::from_uri(server.base_url());
  auto first = client.request("GET", "/api/ps", std::nullopt);
  auto second = client.request("GET", "/api/ps", std::nullopt);
  EXPECT_EQ(first.status, 500);
  EXPECT_EQ(first.body, "queued");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "fixed");
}
