// The shell's parts that need no display: the asset table and its serving rule, the permission
// table, the opener's URL scope, the page FIFO with its delivery order, the JSON texts handed to
// the engine, the bridge's checks and routing, the held large replies, the sandbox probe and the
// one-program-per-profile lock.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "errors/error.h"
#include "lib/dispatch.h"
#include "shell/ascii_json.h"
#include "shell/asset_table.h"
#include "shell/bridge.h"
#include "shell/held_replies.h"
#include "shell/page_queue.h"
#include "shell/permissions.h"
#include "shell/sandbox.h"
#include "shell/single_instance.h"
#include "support/harness.h"

namespace corvala::shell {
namespace {

// Compresses in one call. Failure is reported with EXPECT, since gtest's ASSERT macros return
// without a value and would not compile in a function that returns a string.
std::string brotli(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  // size goes in as the capacity of the buffer and comes back as the length written, so the resize
  // below must follow this call.
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table over owned compressed files.
struct Fixture {
  // Owns the bytes that the table's entries point into. After any change here the old table must
  // not be read until build() has run again. Declared before table, so it is destroyed after it.
  std::vector<std::pair<std::string, std::string>> files;  // path, compressed
  std::unique_ptr<AssetTable> table;

  Fixture(std::vector<std::pair<std::string, std::string>> plain, std::vector<std::string> hashes = {}) {
    for (auto& [p, body] : plain) files.emplace_back(p, brotli(body));
    build(std::move(hashes));
  }
  // Replaces the table with one over the present contents of files. A test may therefore damage or
  // add streams and call this again.
  void build(std::vector<std::string> hashes) {
    std::vector<AssetEntry> entries;
    // The bindings are references on purpose: the pointer must lead into files itself. A copy
    // would die with each pass of the loop and leave the entry dangling.
    for (auto& [p, c] : files) entries.push_back({p, reinterpret_cast<const unsigned char*>(c.data()), c.size()});
    table = std::make_unique<AssetTable>(std::move(entries), std::move(hashes));
  }
};

const std::string kIndex = "<!doctype html><script type=module src=/assets/index-a1.js></script>";

// Paths are listed out of order, so the sortedness check has something to prove. The set has a
// name with a space, bytes that are not UTF-8, an empty file, and pages reachable without their
// extension or through a folder.
Fixture interface_fixture() {
  return Fixture({{"/index.html", kIndex},
                  {"/assets/index-a1.js", "console.log(1)"},
                  {"/assets/style-b2.css", "body{}"},
                  {"/assets/a b.css", "p{}"},
                  {"/docs.html", "<p>docs</p>"},
                  {"/guide/index.html", "<p>guide</p>"},
                  {"/favicon.png", std::string("\x89PNG\r\n\x1a\n", 8)},
                  {"/empty.txt", ""}},
                 {"'sha256-AAA='", "'sha256-BBB='"});
}

TEST(AssetTable, LookupIsExactAndDecodes) {
  auto f = interface_fixture();
  const AssetTable& t = *f.table;
  EXPECT_EQ(t.get("/index.html"), kIndex);
  EXPECT_EQ(t.get("/favicon.png"), std::string("\x89PNG\r\n\x1a\n", 8));
  // The result is an optional, and comparing it with "" holds only when a value is there. An empty
  // file is thus told apart from an absent one.
  EXPECT_EQ(t.get("/empty.txt"), "");
  // Each is a near miss of a real path: other case, no leading slash, one letter short, a slash
  // too many, nothing at all, and a bare folder.
  for (const char* absent : {"/Index.html", "index.html", "/index.htm", "/index.html/", "", "/assets/"}) {
    EXPECT_FALSE(t.get(absent)) << absent;
  }
  ASSERT_EQ(t.entries().size(), 8u);
  EXPECT_TRUE(std::is_sorted(t.entries().begin(), t.entries().end(),
                             [](const AssetEntry& a, const AssetEntry& b) { return a.path < b.path; }));
}

TEST(AssetTable, BrokenStreamCountsAsAbsent) {
  // The constructor builds a table over the good streams first. The lines below change files under
  // it, and nothing reads that table before build() replaces it.
  Fixture f({{"/index.html", kIndex}, {"/a.js", std::string(5000, 'x')}});
  f.files[1].second.resize(f.files[1].second.size() / 2);  // truncated
  // A complete stream with bytes after it. The decoder can reach a proper end here, so success of
  // the decoding alone is not enough: the whole input must have been used.
  f.files.push_back({"/b.js", brotli("ok") + "trailing"});
  f.files.push_back({"/c.js", "not brotli at all"});
  f.build({});
  EXPECT_FALSE(f.table->get("/a.js"));
  EXPECT_FALSE(f.table->get("/b.js"));
  EXPECT_FALSE(f.table->get("/c.js"));
  // A request for a broken file falls back to the entry page.
  auto served = serve_asset(*f.table, "/a.js");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->path, "/index.html");
}

TEST(AssetTable, LargeFileDecodesAcrossWindows) {
  std::string big;
  // A fixed seed gives the same text on each run. Random letters out of 26 carry about 4.7 bits
  // each, so 300000 of them cannot shrink below roughly 176 KB and the compressed input stays
  // large as well.
  std::mt19937 rng(7);
  for (int i = 0; i < 300000; ++i) big.push_back(static_cast<char>('a' + rng() % 26));
  Fixture f({{"/index.html", kIndex}, {"/big.js", big}});
  EXPECT_EQ(f.table->get("/big.js"), big);
}

TEST(AssetServing, RequestPathsResolveAsTheRouterNeeds) {
  auto f = interface_fixture();
  struct Case {
    const char* request;
    const char* served;
  };
  // What the rows pin down: an exact file wins, also with a slash after it; %20 is decoded before
  // the lookup; /docs finds /docs.html and /guide finds /guide/index.html; whatever is left, such
  // as the client's own routes, a stale script name or a path in the wrong case, gets the entry
  // page.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/models", "/index.html"},
      {"/models/", "/index.html"},
      {"/settings", "/index.html"},
      {"/agent-templates", "/index.html"},
      {"/h2h", "/index.html"},
      {"/assets/index-a1.js", "/assets/index-a1.js"},
      {"/assets/index-a1.js/", "/assets/index-a1.js"},
      {"/assets/index-stale9.js", "/index.html"},
      {"/assets/a%20b.css", "/assets/a b.css"},
      {"/docs", "/docs.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/ASSETS/index-a1.js", "/index.html"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(*f.table, c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
    // Dereferencing get() is sound because each path in the served column is a file of the
    // fixture.
    EXPECT_EQ(served->body, *f.table->get(c.served)) << c.request;
  }
}

TEST(AssetServing, OnlyPagesCarryThePolicyWithAllHashes) {
  auto f = interface_fixture();
  auto page = serve_asset(*f.table, "/models");
  // Both must be there before the policy is dereferenced below; ASSERT leaves the test otherwise.
  ASSERT_TRUE(page && page->csp);
  // The order is part of the expectation: the given source, then 'self', then the table's hashes
  // in the order they were passed, and after them the other directives.
  EXPECT_EQ(*page->csp,
            "script-src 'wasm-unsafe-eval' 'self' 'sha256-AAA=' 'sha256-BBB='; frame-src 'none'; child-src 'none'; "
            "worker-src 'self'");
  EXPECT_EQ(page->mime, "text/html");
  auto script = serve_asset(*f.table, "/assets/index-a1.js");
  ASSERT_TRUE(script);
  EXPECT_FALSE(script->csp);
  EXPECT_EQ(script->mime, "text/javascript");
  // A page other than the entry page needs the policy too, so it goes by the kind of file and not
  // by the fallback.
  auto docs = serve_asset(*f.table, "/docs");
  ASSERT_TRUE(docs && docs->csp);
}

// The fallback needs /index.html in the table. Without it an unknown path yields nothing, while a
// file that does exist is still served.
TEST(AssetServing, NothingWithoutAnEntryPage) {
  Fixture f(std::vector<std::pair<std::string, std::string>>{{"/app.js", "1"}});
  EXPECT_FALSE(serve_asset(*f.table, "/models"));
  EXPECT_TRUE(serve_asset(*f.table, "/app.js"));
}

TEST(AssetServing, MimeTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/a.js", "text/javascript"},
      {"/a.mjs", "text/javascript"},
      {"/a.css", "text/css"},
      {"/a.svg", "image/svg+xml"},
      {"/a.PNG", "image/png"},
      {"/a.woff2", "font/woff2"},
      {"/a.wasm", "application/wasm"},
      {"/a.json", "application/json"},
      {"/a.ico", "image/vnd.microsoft.icon"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  // The extension is matched without regard to case (.PNG), and a dot in a folder's name does not
  // count: /dir.d/file has no extension and gets the general binary type.
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type_for(path), mime) << path;
}

// 'self' is added only where script-src lacks it, and the hashes go to the end of script-src.
// Another directive before it, as default-src in the last case, stays as it was.
TEST(AssetServing, PolicyCompletion) {
  EXPECT_EQ(complete_csp("script-src 'wasm-unsafe-eval'", {}), "script-src 'wasm-unsafe-eval' 'self'");
  EXPECT_EQ(complete_csp("script-src 'self' 'wasm-unsafe-eval'", {"'sha256-X='"}),
            "script-src 'self' 'wasm-unsafe-eval' 'sha256-X='");
  EXPECT_EQ(complete_csp("default-src 'none'; script-src 'wasm-unsafe-eval'", {"'sha256-X='"}),
            "default-src 'none'; script-src 'wasm-unsafe-eval' 'self' 'sha256-X='");
}

TEST(Permissions, GrantTable) {
  // Names must match exactly: a space at the end, a capital letter or a missing command part is
  // enough for refusal. Grants are made per command and not per plug-in, so reading an image is
  // allowed where writing one is not.
  const std::pair<const char*, bool> cases[] = {
      {"plugin:dialog|open", true},
      {"plugin:clipboard-manager|read_image", true},
      {"plugin:clipboard-manager|paste_image", true},
      {"plugin:clipboard-manager|write_image", false},
      {"plugin:clipboard-manager|read_text", false},
      {"plugin:image|size", true},
      {"plugin:image|rgba", true},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:event|emit", true},
      {"plugin:opener|open_url", true},
      {"plugin:opener|open_path", false},
      {"plugin:process|restart", true},
      {"plugin:os|platform", true},
      {"plugin:os|hostname", false},
      {"plugin:window|title", true},
      {"plugin:window|set_title", false},
      {"plugin:window|close", false},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:webview|internal_toggle_devtools", true},
      {"plugin:webview|create_webview", false},
      {"plugin:app|app_hide", false},
      {"plugin:app|version", true},
      {"plugin:dialog|open ", false},
      {"plugin:Dialog|open", false},
      {"plugin:dialog", false},
  };
  for (const auto& [name, allowed] : cases) {
    auto refusal = refuse_plugin_command(name);
    // The function returns the refusal's text, or nothing when the command is allowed, hence the
    // negation.
    EXPECT_EQ(!refusal, allowed) << name;
    if (refusal) {
      EXPECT_EQ(*refusal, std::string("Command ") + name + " not allowed by ACL");
    }
  }
  EXPECT_TRUE(is_plugin_command("plugin:dialog|open"));
  EXPECT_FALSE(is_plugin_command("get_settings"));
  // The colon belongs to the prefix, so the bare word counts as an ordinary command name.
  // "plugin:dialog" in the table above does have the prefix and is refused for lacking a command.
  EXPECT_FALSE(is_plugin_command("plugin"));
}

TEST(Permissions, OpenerScopeJudgesTheParsedUrl) {
  struct Case {
    const char* url;
    const char* opened;  // null: refused
  };
  const Case cases[] = {
      {"https://ollama.com/library", "https://ollama.com/library"},
      {"http://example.com", "http://example.com/"},
      {"HTTPS://EXAMPLE.COM/a b", "https://example.com/a%20b"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"https://user@example.com/", "https://user@example.com/"},
      {"  https://example.com/\n", "https://example.com/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"tel:+4912345", "tel:+4912345"},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"JavaScript:alert(1)", nullptr},
      {" javascript:alert(1)", nullptr},
      {"data:text/html,<b>x</b>", nullptr},
      {"ftp://example.com/", nullptr},
      {"corvala://localhost/", nullptr},
      {"https://", nullptr},
      {"https://user@/", nullptr},
      {"mailto:", nullptr},
      {"", nullptr},
      {"//example.com", nullptr},
      {"/relative", nullptr},
  };
  for (const auto& c : cases) {
    auto target = opener_target(c.url);
    if (c.opened) {
      EXPECT_EQ(target, std::optional<std::string>(c.opened)) << c.url;
    } else {
      EXPECT_FALSE(target) << c.url << " -> " << target.value_or("");
    }
  }
}

TEST(Permissions, EventNames) {
  // Together the two lists fix the alphabet: ASCII letters and digits with - / : and _ pass; a
  // blank, a dot, a star, a non-ASCII letter or an empty name do not.
  for (const char* ok : {"cancel-gen", "cancel-pull/team/model_big:7b", "corvala://drag-drop", "A_1"}) {
    EXPECT_TRUE(valid_event_name(ok)) << ok;
  }
  for (const char* bad : {"", "cancel pull", "cancel-pull/model.big", "caf\xc3\xa9", "a*b"}) {
    EXPECT_FALSE(valid_event_name(bad)) << bad;
  }
}

TEST(Permissions, AppOrigin) {
  const std::pair<const char*, bool> cases[] = {
      {"corvala://localhost/", true},
      {"corvala://localhost", true},
      {"corvala://localhost/models?x#y", true},
      {"corvala://localhost.example.com/", false},
      {"corvala://localhost:1/", false},
      {"corvala://other/", false},
      {"https://localhost/", false},
      {"about:blank", false},
  };
  for (const auto& [uri, ok] : cases) EXPECT_EQ(is_app_origin_uri(uri), ok) << uri;
}

// ---- the page FIFO ----

TEST(PageQueue, CallAnswersOnceAndOnlyReferencedChannelsExist) {
  int wakes = 0;
  auto q = std::make_shared<PageQueue>([&] { ++wakes; });
  // Channel references are found at any depth, here inside an array inside an object.
  // "__CHANNEL__:1x" is not a number to its end, so it makes no channel 1.
  Json args = {
      {"onStream", "__CHANNEL__:7"}, {"nested", {{"x", Json::array({"__CHANNEL__:9"})}}}, {"bad", "__CHANNEL__:1x"}};
  BridgeCall call(q, 3, args);
  EXPECT_TRUE(call.channel(7));
  EXPECT_TRUE(call.channel(9));
  EXPECT_FALSE(call.channel(1));
  EXPECT_FALSE(call.channel(8));
  // A message travels as an envelope with the channel's number under c and the JSON text, inserted
  // as it is, under m.
  call.channel(7)->send("{\"type\":\"text\"}");
  call.channel(9)->send_all({"1", "2"});
  // An empty batch queues nothing, which the count of four below confirms: one message on channel
  // 7, two on channel 9, one reply.
  call.channel(7)->send_all({});
  call.resolve("42");
  // The call has been answered already, so this second answer is dropped. The page must get one
  // reply per call.
  call.reject("\"late\"");
  auto items = q->take_all();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].text, "{\"c\":7,\"m\":{\"type\":\"text\"}}");
  EXPECT_EQ(items[1].text, "{\"c\":9,\"m\":1}");
  EXPECT_EQ(items[2].text, "{\"c\":9,\"m\":2}");
  EXPECT_EQ(items[3].kind, PageItem::Kind::Reply);
  EXPECT_EQ(items[3].call_id, 3u);
  EXPECT_EQ(items[3].text, "{\"ok\":42}");
  // Four items were queued before anyone took them, and one wake is enough, since a single
  // take_all() empties the queue.
  EXPECT_EQ(wakes, 1);
  // A new document: sends on the old page's channels fail.
  auto ch = BridgeCall(q, 4, args).channel(7);
  // The call that made ch was a temporary and is gone by now, so the channel can outlive its call.
  // What cuts it off is the change of generation.
  q->next_generation();
  for (const auto& send :
       {std::function<void()>([&] { ch->send("1"); }), std::function<void()>([&] { ch->send_all({"1"}); })}) {
    try {
      send();
      // FAIL() returns from the test and throws nothing, so the catch below cannot swallow it.
      FAIL() << "send to a stale channel succeeded";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Shell);
    }
  }
  // The refused sends left nothing behind that could reach the new document.
  EXPECT_TRUE(q->take_all().empty());
}

// Delivers batches to a fake page that runs them later, in order, in random-sized steps.
class FakePage final : public PagePump::Sink {
 public:
  // Only stores the batch, as a real page would run it some time later. The messages count as seen
  // when run_one() gets to them.
  void deliver(std::string batch, std::uint64_t id) override { pending.emplace_back(std::move(batch), id); }
  // Recorded at once, in the same list as the messages, so the list shows the order in which the
  // page would see both.
  void reply(const PageItem& item) override { seen.push_back("reply:" + std::to_string(item.call_id)); }
  void resume_after(std::chrono::milliseconds delay) override { resume_asked.push_back(delay); }
  // Runs the oldest pending batch in the page.
  bool run_one(PagePump& pump) {
    // False tells the caller that nothing was waiting.
    if (pending.empty()) return false;
    // Copied out and removed before the pump is told, because delivered() may hand over further
    // batches and so change pending.
    auto [batch, id] = pending.front();
    pending.pop_front();
    for (const auto& el : Json::parse(batch))
      seen.push_back("ch:" + std::to_string(el["c"].get<int>()) + ":" + el["m"].dump());
    // Must come after the messages are recorded: the pump may release a waiting reply from inside
    // this call, and that reply would otherwise stand before them in seen.
    pump.delivered(id);
    return true;
  }
  std::deque<std::pair<std::string, std::uint64_t>> pending;
  std::vector<std::string> seen;
  std::vector<std::chrono::milliseconds> resume_asked;
};

TEST(PageQueue, ChannelMessagesReachThePageBeforeTheReplyUnderConcurrency) {
  constexpr int kCalls = 8;
  constexpr int kMessages = 500;
  FakePage page;
  PagePump pump(page, 256, std::chrono::milliseconds(0));  // small batches, so many deliveries are in flight
  std::atomic<bool> stop{false};
  auto q = std::make_shared<PageQueue>([] {});
  std::vector<std::thread> workers;
  for (int c = 0; c < kCalls; ++c) {
    // The queue is captured by value, so each thread shares its ownership. Call and channel
    // numbers are both c + 1, from 1 to 8, which lets the check below tie a reply to its messages
    // by one number.
    workers.emplace_back([q, c] {
      BridgeCall call(q, c + 1, Json{{"ch", "__CHANNEL__:" + std::to_string(c + 1)}});
      auto ch = call.channel(c + 1);
      for (int i = 0; i < kMessages; ++i) ch->send(std::to_string(i));
      call.resolve("null");
    });
  }
  std::mt19937 rng(1);
  // Joining happens on a thread of its own so that the main thread can keep draining meanwhile.
  // The flag is set after the last join, so once it reads true no worker can queue anything more.
  std::thread joiner([&] {
    for (auto& w : workers) w.join();
    stop = true;
  });
  // The main thread: drain and let the page run some of what is in flight, at random.
  while (true) {
    // Read before the drain on purpose. If it is true here, all workers were done before
    // take_all() ran, so that call takes the last of their items. Read afterwards, it could be
    // true although items had arrived in between.
    const bool finished = stop.load();
    pump.drain(q->take_all());
    // Runs none to three batches, fewer if the page has nothing left, so the number in flight
    // keeps changing.
    for (int n = rng() % 4; n > 0 && page.run_one(pump); --n) {}
    if (finished && page.pending.empty() && pump.in_flight() == 0) {
      // One more drain before leaving; if it puts a batch in flight, the loop goes on until that
      // has run too.
      pump.drain(q->take_all());
      if (page.pending.empty() && pump.in_flight() == 0) break;
    }
  }
  joiner.join();
  // next[c] is the index expected next on channel c, which is also the number of messages seen so
  // far. Slot 0 stays unused because calls count from 1.
  std::vector<int> next(kCalls + 1, 0);
  std::vector<bool> replied(kCalls + 1, false);
  for (const auto& s : page.seen) {
    if (s.rfind("reply:", 0) == 0) {
      const int c = std::stoi(s.substr(6));
      // A reply may appear only after indexes 0 to 499 have gone by, when next[c] stands at 500.
      EXPECT_EQ(next[c], kMessages) << "call " << c << " answered before all its messages";
      replied[c] = true;
    } else {
      // For "ch:3:17" the search starts after "ch:" and finds the second colon at 4, which gives
      // channel 3 and message 17.
      const auto colon = s.find(':', 3);
      const int c = std::stoi(s.substr(3, colon - 3));
      const int i = std::stoi(s.substr(colon + 1));
      EXPECT_FALSE(replied[c]);
      EXPECT_EQ(i, next[c]) << "call " << c << " messages out of order";
      next[c] = i + 1;
    }
  }
  // Without this, a reply that never came would go unnoticed, as the loop above checks only what
  // was seen.
  for (int c = 1; c <= kCalls; ++c) EXPECT_TRUE(replied[c]) << c;
}

TEST(PageQueue, ReplyWithoutMessagesWaitsForEarlierBatches) {
  FakePage page;
  // A limit of 4 MiB and no spacing, so neither size nor time plays a part here and the order
  // alone is tested.
  PagePump pump(page, 4 << 20, std::chrono::milliseconds(0));
  pump.drain({{PageItem::Kind::Message, 0, "{\"c\":1,\"m\":0}"}});
  pump.drain({{PageItem::Kind::Reply, 1, "{\"ok\":null}"}});
  EXPECT_TRUE(page.seen.empty());  // the batch has not run in the page yet
  page.run_one(pump);
  // Finishing the batch is what released the reply: both entries appear in one step, the message
  // first.
  ASSERT_EQ(page.seen.size(), 2u);
  EXPECT_EQ(page.seen[1], "reply:1");
  // Nothing in flight: a reply goes out at once.
  pump.drain({{PageItem::Kind::Reply, 2, "{\"ok\":null}"}});
  EXPECT_EQ(page.seen.back(), "reply:2");
}

TEST(PageQueue, BatchesOfAFastStreamStartAtLeastTheSpacingApart) {
  using namespace std::chrono_literals;
  FakePage page;
  // The pump's clock is this variable, so time moves only where the test adds to it and no step
  // depends on the machine's speed. It starts at zero, and the first piece must still go at once.
  PagePump::Clock::time_point now{};
  PagePump pump(page, 4 << 20, 8ms, [&] { return now; });
  const auto message = [](int i) {
    return PageItem{PageItem::Kind::Message, 0, "{\"c\":1,\"m\":" + std::to_string(i) + "}"};
  };
  // The first piece after a pause goes at once.
  pump.drain({message(0)});
  ASSERT_EQ(page.pending.size(), 1u);
  page.run_one(pump);
  // A piece a millisecond: they wait for the spacing, then go as one batch.
  for (int i = 1; i <= 5; ++i) {
    // The first batch started at 0 ms. Message 1 comes at 1 ms, with 7 of the 8 ms left, and that
    // is the delay asked for. Messages 2 to 5 come while that request stands and must not ask
    // again.
    now += 1ms;
    pump.drain({message(i)});
  }
  EXPECT_TRUE(page.pending.empty());
  ASSERT_EQ(page.resume_asked.size(), 1u);  // asked once, for what was left of the spacing
  EXPECT_EQ(page.resume_asked[0], 7ms);
  // A reply that comes meanwhile waits behind the pieces before it.
  pump.drain({{PageItem::Kind::Reply, 9, "{\"ok\":null}"}});
  // Still just message 0: the reply may not overtake the five pieces that are held back.
  EXPECT_EQ(page.seen.size(), 1u);
  // 5 ms have passed so far, so this reaches 8 ms, exactly the spacing, which must already be
  // enough.
  now += 3ms;
  pump.resume();
  ASSERT_EQ(page.pending.size(), 1u);
  EXPECT_EQ(Json::parse(page.pending.front().first).size(), 5u);
  page.run_one(pump);
  EXPECT_EQ(page.seen.back(), "reply:9");
  // Message 0, the five pieces of the second batch, and the reply make seven.
  EXPECT_EQ(page.seen.size(), 7u);
  // A reply alone never waits.
  now += 1ms;
  // At 9 ms the spacing from the batch at 8 ms is not over, but it applies to messages only. With
  // none held and none in flight the reply has nothing to wait for.
  pump.drain({{PageItem::Kind::Reply, 10, "{\"ok\":null}"}});
  EXPECT_EQ(page.seen.back(), "reply:10");
  // After a pause longer than the spacing, the next piece goes at once again.
  now += 50ms;
  pump.drain({message(6)});
  EXPECT_EQ(page.pending.size(), 1u);
}

TEST(PageQueue, DispatchThroughTheBridgeCall) {
  corvala::App app;
  auto q = std::make_shared<PageQueue>([] {});
  // An unknown command is answered like any other call, with a reply whose text sits under err in
  // place of ok. Both replies are in the queue by the time dispatch() returns.
  dispatch(app, "nope", Json::object(), std::make_shared<BridgeCall>(q, 1, Json::object()));
  dispatch(app, "default_settings", Json::object(), std::make_shared<BridgeCall>(q, 2, Json::object()));
  auto items = q->take_all();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "{\"err\":\"Command nope not found\"}");
  auto ok = Json::parse(items[1].text);
  EXPECT_EQ(ok["ok"]["appearance"]["color-mode"], "system");
}

TEST(AsciiJson, CensusCountsCharactersAndRefusesWhatGlibRefuses) {
  struct Case {
    std::string text;
    bool valid;
    std::size_t ascii, bmp, astral;
  };
  // bmp counts the characters of two and three bytes, astral those of four. In the third case c,
  // a, f and two blanks make 5 ASCII, the accented letter and the dash make 2, the emoji 1.
  const std::vector<Case> cases = {
      {"", true, 0, 0, 0},
      {"plain words of ASCII", true, 20, 0, 0},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80", true, 5, 2, 1},
      {"\xe4\xb8\xad\xe6\x96\x87", true, 0, 2, 0},
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", true, 0, 1, 1},  // U+FFFF and U+10FFFF are characters
      {"\xc0\x80", false},                              // overlong NUL
      {"\xe0\x80\xaf", false},                          // overlong slash
      {"\xed\xa0\x80", false},                          // a surrogate
      {"\xf4\x90\x80\x80", false},                      // beyond U+10FFFF
      {"\xf8\x88\x80\x80\x80", false},                  // a five-byte form
      {"\x80", false},                                  // a continuation byte alone
      {"\xe2\x80", false},                              // cut short
      {"\xe2\x28\xa1", false},                          // a broken continuation
      {std::string("a\0b", 3), false},                  // NUL, as g_utf8_validate refuses it
  };
  for (const auto& c : cases) {
    const TextCensus got = take_census(c.text);
    EXPECT_EQ(got.valid, c.valid) << c.text;
    // For invalid text the counts carry no meaning, so they are not compared.
    if (!c.valid) continue;
    EXPECT_EQ(got.ascii, c.ascii) << c.text;
    EXPECT_EQ(got.bmp, c.bmp) << c.text;
    EXPECT_EQ(got.astral, c.astral) << c.text;
  }
  // A fault at every place of the eight-byte steps, and a good wide character likewise.
  for (std::size_t at = 0; at < 20; ++at) {
    const std::string head(at, 'a'), tail(11, 'b');
    EXPECT_FALSE(take_census(head + "\xff" + tail).valid) << at;
    EXPECT_FALSE(take_census(head + std::string(1, '\0') + tail).valid) << at;
    const TextCensus wide = take_census(head + "\xe2\x80\x94" + tail);
    EXPECT_TRUE(wide.valid) << at;
    EXPECT_EQ(wide.ascii, at + 11) << at;
    EXPECT_EQ(wide.bmp, 1u) << at;
  }
}

TEST(AsciiJson, EscapingPaysWhereTheTextStaysSmaller) {
  const auto pays = [](const std::string& s) { return escaping_pays(take_census(s)); };
  // Text that is ASCII already gains nothing from escaping. For the long text with one dash below,
  // it is 100006 bytes escaped against 200002 at two bytes a unit.
  EXPECT_FALSE(pays(std::string(1000, 'a')));                                 // nothing to escape
  EXPECT_TRUE(pays(std::string(100000, 'a') + "\xe2\x80\x94"));               // one dash in a long text
  // Four wide characters and three ASCII ones: 4 * 6 + 3 = 27 bytes escaped against 7 * 2 = 14.
  EXPECT_FALSE(pays("\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\xe6\x96\x87 ab"));  // mostly wide characters
  EXPECT_FALSE(pays("abc\xff"));                                              // invalid
  // Six bytes an escape against two a unit: even at four ASCII characters a wide one.
  EXPECT_TRUE(pays(std::string(4, 'a') + "\xc3\xa9"));
  // With four letters it is 4 + 6 = 10 bytes against 5 * 2 = 10, and a tie still pays. With three
  // it is 9 against 8, which does not.
  EXPECT_FALSE(pays(std::string(3, 'a') + "\xc3\xa9"));
  // A character beyond the plane takes two units and two escapes: 8 + 12 = 20 against 10 * 2 = 20
  // pays, while 7 + 12 = 19 against 18 does not.
  EXPECT_TRUE(pays(std::string(8, 'a') + "\xf0\x9f\x98\x80"));
  EXPECT_FALSE(pays(std::string(7, 'a') + "\xf0\x9f\x98\x80"));
}

TEST(AsciiJson, EscapedTextIsAsciiAndParsesToTheSameValue) {
  Json value = Json::array();
  for (const char* s :
       {"caf\xc3\xa9", "an em dash \xe2\x80\x94 here", "\xf0\x9f\x98\x80 and \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
        "\xe4\xb8\xad\xe6\x96\x87", "quote \" backslash \\ nl \n \x7f", "\xe2\x80\xa8 line separator",
        "\xef\xbf\xbf \xf4\x8f\xbf\xbf"}) {
    value.push_back({{"content", s}, {"n", 1}});
  }
  // Wide characters at every place of the eight-byte steps.
  for (std::size_t at = 0; at < 20; ++at) value.push_back(std::string(at, 'a') + "\xe2\x80\x94" + std::string(9, 'b'));
  const std::string text = value.dump();
  const TextCensus census = take_census(text);
  ASSERT_TRUE(census.valid);
  const std::string escaped = escape_non_ascii(text, census);
  EXPECT_TRUE(std::all_of(escaped.begin(), escaped.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  // The census fixes the length in advance: one byte for ASCII, six for an escape, twelve for a
  // surrogate pair. The count must therefore come from this very text.
  EXPECT_EQ(escaped.size(), census.ascii + 6 * census.bmp + 12 * census.astral);
  EXPECT_EQ(Json::parse(escaped), value);
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give d83d and its lower ten, 0x200,
  // give de00.
  EXPECT_NE(escaped.find("\\ud83d\\ude00"), std::string::npos);  // a pair beyond the plane, lower case
  EXPECT_EQ(escape_non_ascii("[\"plain\"]", take_census("[\"plain\"]")), "[\"plain\"]");
}

TEST(Bridge, MessagesAreCheckedBeforeTheyBecomeCalls) {
  using Kind = BridgeRefusal::Kind;
  const std::string token = "t0k3n";
  const char* page = "corvala://localhost/sessions";
  struct Case {
    const char* name;
    const char* page;
    const char* text;
    std::optional<Kind> refused;
    const char* refusal;
  };
  const std::string good = R"({"cmd":"get_settings","args":{"a":1},"token":"t0k3n"})";
  // The rows also fix the order of the checks. Reading comes before the token, which sits inside
  // the text, and the token before the command: "[1]" has neither and is refused for the token,
  // while a message with the right token and no command gets NoCommand.
  const Case cases[] = {
      {"a call", page, good.c_str(), std::nullopt, ""},
      {"another origin", "https://example.com/", good.c_str(), Kind::NotAppPage,
       "calls are accepted only from the app's own page"},
      {"no page yet", nullptr, good.c_str(), Kind::NotAppPage, "calls are accepted only from the app's own page"},
      {"a look-alike origin", "corvala://localhost.example/", good.c_str(), Kind::NotAppPage,
       "calls are accepted only from the app's own page"},
      {"no string", page, nullptr, Kind::NotText, "a message must be a JSON text"},
      {"no JSON", page, "{cmd:", Kind::Unreadable,
       "the call's `args` cannot be read: nested over 512 levels deep, or a broken Unicode escape"},
      {"a duplicate key", page, R"({"cmd":"a","cmd":"b","token":"t0k3n"})", Kind::Unreadable,
       "the call's `args` cannot be read: nested over 512 levels deep, or a broken Unicode escape"},
      {"no token", page, R"({"cmd":"get_settings"})", Kind::NotAppPage,
       "calls are accepted only from the app's own page"},
      {"a wrong token", page, R"({"cmd":"get_settings","token":"guess"})", Kind::NotAppPage,
       "calls are accepted only from the app's own page"},
      {"a token that is no string", page, R"({"cmd":"get_settings","token":1})", Kind::NotAppPage,
       "calls are accepted only from the app's own page"},
      {"no command", page, R"({"args":{},"token":"t0k3n"})", Kind::NoCommand, "a message needs a command name"},
      {"an array", page, "[1]", Kind::NotAppPage, "calls are accepted only from the app's own page"},
  };
  for (const auto& c : cases) {
    try {
      const PageMessage m = decode_message(c.page, c.text, token);
      // Reached only when nothing was thrown. The one row that expects this uses the good text,
      // which is why the values below can be fixed ones.
      EXPECT_FALSE(c.refused) << c.name;
      EXPECT_EQ(m.cmd, "get_settings");
      EXPECT_EQ(m.args, Json({{"a", 1}}));
      EXPECT_FALSE(m.can_take);
    } catch (const BridgeRefusal& r) {
      // If the row expected no refusal, refused is empty and this comparison fails, so an
      // unexpected refusal is caught as well.
      EXPECT_EQ(c.refused, r.kind()) << c.name;
      EXPECT_EQ(r.text(), c.refusal) << c.name;
    }
  }
  // Absent and null arguments are an empty object; the page says whether it can take held replies.
  for (const char* text : {R"({"cmd":"x","token":"t0k3n"})", R"({"cmd":"x","args":null,"token":"t0k3n"})"}) {
    EXPECT_EQ(decode_message(page, text, token).args, Json::object()) << text;
  }
  EXPECT_TRUE(decode_message(page, R"({"cmd":"x","take":true,"token":"t0k3n"})", token).can_take);
  // Only the JSON value true counts; a string is not taken for yes, and the message is still
  // accepted.
  EXPECT_FALSE(decode_message(page, R"({"cmd":"x","take":"yes","token":"t0k3n"})", token).can_take);
}

struct RecordingCall final : Call {
  // Both empty means that the call was never answered, so comparing the two fields shows which way
  // an answer went and that it did not go both ways.
  std::optional<std::string> resolved, rejected;
  void resolve(std::string json) override { resolved = std::move(json); }
  void reject(std::string json) override { rejected = std::move(json); }
  std::shared_ptr<Channel> channel(std::uint64_t) override { return nullptr; }
};

struct TableRouter final : Router {
  std::vector<std::string> seen;
  // Returning false means that the router does not know the command. Answering is then left to
  // route_call(), which rejects with "not found".
  bool command(std::string_view cmd, const Json&, const std::shared_ptr<Call>& call) override {
    seen.push_back(std::string(cmd));
    if (cmd != "get_settings") return false;
    call->resolve("{}");
    return true;
  }
  bool plugin(std::string_view plugin, std::string_view name, const Json&, const std::shared_ptr<Call>& call) override {
    // Noted before anything is thrown, so a row can tell a plug-in that failed from one that was
    // never asked.
    seen.push_back(std::string(plugin) + "|" + std::string(name));
    // The two throws take different paths to the page: an Error is turned into its own JSON form,
    // any other exception into its message as a JSON string.
    if (name == "open") throw Error(Error::Kind::AccessDenied);
    if (name == "read_image") throw std::runtime_error("no image on the clipboard");
    if (name == "exit") {
      call->resolve("null");
      return true;
    }
    return false;
  }
};

TEST(Bridge, CallsGoWhereTheyBelongOrAreRejectedInWords) {
  struct Case {
    const char* cmd;
    std::optional<std::string> resolved;
    std::optional<std::string> rejected;
    std::vector<std::string> seen;
  };
  // Built with the same function that the shell uses, so the row does not depend on the wording of
  // the error.
  const std::string denied = error_to_json(Error(Error::Kind::AccessDenied));
  const Case cases[] = {
      {"get_settings", "{}", std::nullopt, {"get_settings"}},
      {"no_such_command", std::nullopt, R"("Command no_such_command not found")", {"no_such_command"}},
      {"plugin:process|exit", "null", std::nullopt, {"process|exit"}},
      {"plugin:dialog|open", std::nullopt, denied, {"dialog|open"}},
      {"plugin:clipboard-manager|read_image",
       std::nullopt,
       R"("no image on the clipboard")",
       {"clipboard-manager|read_image"}},
      // Granted to no page: refused before any plug-in sees it.
      {"plugin:fs|read_file", std::nullopt, R"("Command plugin:fs|read_file not allowed by ACL")", {}},
  };
  for (const auto& c : cases) {
    // A fresh router for each row, because seen would otherwise still hold the names from the rows
    // before.
    TableRouter router;
    auto call = std::make_shared<RecordingCall>();
    route_call(router, c.cmd, Json::object(), call);
    EXPECT_EQ(call->resolved, c.resolved) << c.cmd;
    EXPECT_EQ(call->rejected, c.rejected) << c.cmd;
    EXPECT_EQ(router.seen, c.seen) << c.cmd;
  }
}

// close() hands the stored value back and forgets it, so whoever closes an id first owes the
// answer. A second close, or an id that was never opened, gets nothing, and closing b leaves a
// untouched.
TEST(Bridge, EachPendingReplyIsOwedOnce) {
  PendingReplies<std::string> pending;
  const auto a = pending.open("a");
  const auto b = pending.open("b");
  EXPECT_NE(a, b);
  EXPECT_EQ(pending.close(b), "b");
  EXPECT_EQ(pending.close(b), std::nullopt);
  EXPECT_EQ(pending.close(999), std::nullopt);
  EXPECT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending.close(a), "a");
}

TEST(HeldReplies, IdsAreUnguessableAndEachFileGoesOverOnce) {
  HeldReplies held;
  std::vector<std::string> ids;
  std::vector<int> fds;
  for (int i = 0; i < 64; ++i) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    // From here the descriptor belongs to held, until take() gives it back or clear() closes it.
    ids.push_back(held.hold(fd));
  }
  for (const auto& id : ids) {
    ASSERT_EQ(id.size(), 32u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), ids.size());
  // Neither call numbers nor near misses name anything.
  for (const std::string& guess : std::vector<std::string>{"1", "2", "64", "", ids[0].substr(0, 31), ids[0] + "0"}) {
    EXPECT_EQ(held.take(guess), -1) << guess;
  }
  EXPECT_EQ(held.take(ids[3]), fds[3]);
  EXPECT_EQ(held.take(ids[3]), -1);
  // take() passed this one back to the caller, so clear() no longer knows it and the test has to
  // close it.
  close(fds[3]);
  EXPECT_EQ(held_reply(ids[0]), "{\"held\":\"" + ids[0] + "\"}");
  // A new document: every file still held is closed.
  held.clear();
  EXPECT_EQ(held.size(), 0u);
  EXPECT_EQ(held.take(ids[0]), -1);
  // F_GETFD fails on a closed descriptor. Nothing has been opened since clear(), so the number
  // cannot have been given to another file in between.
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
}

// A stand-in for bubblewrap: a script that exits with `status` after writing `message`.
std::string fake_bwrap(const std::string& dir, int status, const std::string& message) {
  // The status is part of the name, so scripts with different statuses can stand side by side in
  // one folder. Two with the same status would overwrite each other.
  const std::string path = dir + "/bwrap-" + std::to_string(status);
  FILE* f = std::fopen(path.c_str(), "w");
  // The message is put between single quotes in the script and must not contain one itself.
  std::fprintf(f, "#!/bin/sh\necho '%s' >&2\nexit %d\n", message.c_str(), status);
  // Closed before anyone runs it: Linux refuses to execute a file that is still open for writing.
  // The mode is set afterwards because fopen creates files without the execute bit.
  std::fclose(f);
  chmod(path.c_str(), 0755);
  return path;
}

TEST(Sandbox, SaysWhyItCannotRunAndNothingWhenItCan) {
  // A value inherited from the environment would decide every answer below.
  unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  testing::TempDir dir;
  const std::string d = dir.path().string();
  struct Case {
    const char* name;
    SandboxTools tools;
    std::optional<std::string> why;
  };
  const Case cases[] = {
      {"no bubblewrap", {d + "/missing", "/bin/true"}, "bubblewrap is not installed (" + d + "/missing)"},
      {"no proxy", {"/bin/true", d + "/missing"}, "xdg-dbus-proxy is not installed (" + d + "/missing)"},
      {"no namespaces",
       {fake_bwrap(d, 1,
                   "bwrap: No permissions to creating new namespace, likely because the kernel does not "
                   "allow non-privileged user namespaces."),
        "/bin/true"},
       "bubblewrap: No permissions to creating new namespace, likely because the kernel does not allow "
       "non-privileged user namespaces."},
      {"a silent failure", {fake_bwrap(d, 3, ""), "/bin/true"}, "bubblewrap failed with exit status 3"},
      {"a bubblewrap that works", {fake_bwrap(d, 0, ""), "/bin/true"}, std::nullopt},
  };
  // The reason is taken from what the tool wrote, with its own "bwrap: " replaced by the full
  // name. If it wrote nothing but a line end, as in the silent case, the exit status is told
  // instead.
  for (const auto& c : cases) EXPECT_EQ(sandbox_unavailable(c.tools), c.why) << c.name;
  setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  // Both tools would work here, so the variable alone is the reason.
  EXPECT_EQ(sandbox_unavailable({"/bin/true", "/bin/true"}), "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set");
  // The environment is shared by the whole test process, so the variable must not stay set for
  // later tests.
  unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
}

TEST(Sandbox, AnAccessibilityBusWhoseSocketIsGoneIsTold) {
  testing::TempDir dir;
  const std::string live = (dir.path() / "bus").string();
  // An ordinary file stands in for the live socket, since it is the existence of the path that
  // counts and not whether anything listens there.
  std::FILE* f = std::fopen(live.c_str(), "w");
  std::fclose(f);
  const std::string gone = (dir.path() / "gone" / "bus_1").string();
  // Only entries with a path can be gone. An abstract socket has no file, and an empty address or
  // empty path names none. In a list, a missing path is told even though a later entry is alive.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"unix:path=" + live + ",guid=ab12", std::nullopt},
      {"unix:path=" + gone + ",guid=ab12", gone},
      {"unix:path=" + gone, gone},
      {"unix:path=" + gone + ";unix:path=" + live, gone},
      {"unix:abstract=/tmp/dbus-x,guid=1", std::nullopt},
      {"", std::nullopt},
      {"unix:path=", std::nullopt},
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(gone_bus_socket(address), want) << address;
}

TEST(SingleInstance, TheSecondClaimHandsOverAndTakesOverWhenTheFirstEnds) {
  testing::TempDir dir;
  // Held in an optional so that the test can end the first instance in the middle with reset().
  std::optional<SingleInstance> first = SingleInstance::claim(dir.path(), "settings\ndata");
  ASSERT_FALSE(first->second());
  EXPECT_FALSE(first->problem());
  ASSERT_GE(first->listen_fd(), 0);
  // Another profile is not held by it.
  EXPECT_FALSE(SingleInstance::claim(dir.path(), "settings\nother data").second());

  SingleInstance second = SingleInstance::claim(dir.path(), "settings\ndata");
  ASSERT_TRUE(second.second());
  std::optional<std::string> asked;
  // hand_over() waits for its answer, so the first instance must be served from another thread.
  // The limit of 5 seconds on the poll keeps a failure from hanging the test.
  std::thread server([&] {
    pollfd p{first->listen_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    asked = SingleInstance::accept_request(first->listen_fd());
  });
  // The launcher's id travels without what it may not hold.
  EXPECT_EQ(second.hand_over("launcher-42 \n_TIME123", std::chrono::seconds(5)), SingleInstance::HandOver::Answered);
  // The join has to come before asked is read, because the other thread writes it.
  server.join();
  EXPECT_EQ(asked, "launcher-42_TIME123");

  // The first ends (as after kill -9, its lock goes with its file): the second now holds the
  // profile and listens in its place.
  first.reset();
  // The same object that was second changes its role here; no new claim is needed.
  EXPECT_EQ(second.hand_over("", std::chrono::seconds(5)), SingleInstance::HandOver::BecameFirst);
  EXPECT_FALSE(second.second());
  EXPECT_GE(second.listen_fd(), 0);
  // A further claim now finds this instance in the first one's place.
  EXPECT_TRUE(SingleInstance::claim(dir.path(), "settings\ndata").second());
}

TEST(SingleInstance, NoAnswerAndStrangersAreToldApart) {
  testing::TempDir dir;
  SingleInstance first = SingleInstance::claim(dir.path(), "p");
  SingleInstance second = SingleInstance::claim(dir.path(), "p");
  // A first that never serves its socket.
  EXPECT_EQ(second.hand_over("", std::chrono::milliseconds(300)), SingleInstance::HandOver::NoAnswer);

  // Whatever else connects gets no window raised.
  SingleInstance served = SingleInstance::claim(dir.path(), "q");
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Rebuilds the place where claim() puts the socket: a folder corvala under the given one, and in
  // it a name derived from the profile's text.
  const std::string path = (dir.path() / "corvala" / (SingleInstance::file_stem("q") + ".sock")).string();
  // sun_path is a short fixed array. snprintf keeps within it and ends it with a zero; a path that
  // had to be cut would make the connect below fail.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string junk = "GET / HTTP/1.0\n";
  ASSERT_EQ(send(fd, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
  pollfd p{served.listen_fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  // The connection is accepted and read, but what it sent is not a request, so the caller gets
  // nothing to act on.
  EXPECT_EQ(SingleInstance::accept_request(served.listen_fd()), std::nullopt);
  close(fd);
}

TEST(SingleInstance, AFolderOpenToOthersIsNotTrusted) {
  testing::TempDir dir;
  ASSERT_EQ(mkdir((dir.path() / "corvala").c_str(), 0755), 0);
  // The umask may have taken bits away from the mode given to mkdir. chmod is not subject to it
  // and makes the folder 0755 for certain.
  chmod((dir.path() / "corvala").c_str(), 0755);
  SingleInstance s = SingleInstance::claim(dir.path(), "p");
  // A third outcome besides first and second: there is a problem to report, the instance does not
  // count as second, and it has no socket to listen on.
  EXPECT_FALSE(s.second());
  ASSERT_TRUE(s.problem());
  EXPECT_NE(s.problem()->find("is not a folder of this user's alone"), std::string::npos) << *s.problem();
  EXPECT_EQ(s.listen_fd(), -1);
}

}  // namespace
}  // namespace corvala::shell
