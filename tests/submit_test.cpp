// Prompt submission: the nodes of a turn, their messages, images, rejections and cancellation.
#include <gtest/gtest.h>

#include <fstream>

#include "image/clipboard.h"
#include "image/formats.h"
#include "image/pixels.h"
#include "support/chat_fixtures.h"
#include "support/chat_stream_helpers.h"
#include "support/fake_ollama.h"
#include "support/harness.h"

namespace corvala {
namespace {

using namespace testing;
using std::chrono::milliseconds;

// Fixed timestamps for the scripted chunks, one second apart, so a test's stream never depends on
// the clock.
const std::string T0 = "2024-05-01T10:00:00Z";
const std::string T1 = "2024-05-01T10:00:01Z";

// One text chunk and the final chunk, sent without pauses. A prompt with text and no system prompt
// then yields four channel messages: userPrompt, responseInfo, the text and done. The test that
// stops after "done" counts on that number.
Script quick_reply() { return Script::ndjson({chunk(T0, "ok"), final_chunk(T1)}); }

// Builds the command's arguments. A null parent makes the turn a root of the session. The 1 in the
// onStream value is the number the tests later pass to recording_channel(1), so the two have to
// change together.
Json submit_args(std::int64_t session, const Json& parent, const Json& prompt, bool reuse = false,
                 const std::string& mode = "normal") {
  return {{"sessionId", session},        {"parentId", parent},          {"prompt", prompt},
          {"onStream", "__CHANNEL__:1"}, {"reuseSiblingImages", reuse}, {"mode", mode}};
}

// Shared setup: a scripted chat server, an app environment pointed at it and one session on model
// "m1". The server is declared before the environment, so it is destroyed after it and outlives
// whatever the app still has running.
struct Fixture {
  FakeOllama fake;
  std::unique_ptr<TestEnv> env;
  std::int64_t session = 0;

  Fixture() {
    // Installed before any submission as the default reply. Tests that need another stream
    // register or enqueue their own script first.
    fake.on("POST", "/api/chat", quick_reply());
    env = std::make_unique<TestEnv>(fake.base_url());
    auto c = env->conn();
    session = add_session(*c, "m1");
  }

  struct Run {
    Reply reply;
    std::vector<Json> messages;
    // Stays 0 when the command was rejected, so read it only after checking reply.ok.
    std::int64_t answer = 0;
  };

  // Submits and waits for the answer's save.
  Run submit(const Json& args) {
    // Runs one whole turn: start the command, wait for its reply, copy the channel's messages,
    // then poll the database for the answer row. Tests that must act while the stream is running
    // call env->start themselves instead.
    auto call = env->start("submit_user_prompt", args);
    auto r = call->wait();
    // A missing reply becomes a default Reply, so callers can test reply.ok without unwrapping an
    // optional.
    Run run{r.value_or(Reply{}), call->recording_channel(1)->json_messages(), 0};
    if (run.reply.ok) {
      run.answer = run.reply.value()["id"].get<std::int64_t>();
      // The reply alone doesn't prove that the row is finished, so completed is polled, with a new
      // connection on each try.
      eventually([&] {
        auto c = env->conn();
        auto a = read_answer(*c, run.answer);
        return a && a->completed;
      });
    }
    return run;
  }

  // Writes a small four-channel PNG into the environment's home and returns its path, which tests
  // pass as an image reference and later expect back as the stored origin.
  std::string image_file(const std::string& name, std::uint32_t w = 4, std::uint32_t h = 2) {
    image::Image img(w, h, 4, image::SampleType::U8);
    // Gives the bytes varied values. The cast keeps the low eight bits, so index 37 would give 259
    // and be stored as 3.
    for (std::size_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<std::uint8_t>(i * 7);
    const auto bytes = image::encode(image::Format::Png, img);
    const auto path = (env->home() / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed to a command that reads the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  // Reads the image rows of one chat node as (origin, stored path) pairs in id order. The origin
  // is optional because the column may be null; an empty result means the node has no images.
  std::vector<std::pair<std::optional<std::string>, std::string>> images_of(std::int64_t chat) {
    auto c = env->conn();
    auto st = c->prepare("SELECT origin, path FROM prompt_images WHERE chat_id = ?1 ORDER BY id");
    st.bind(1, chat);
    std::vector<std::pair<std::optional<std::string>, std::string>> out;
    while (st.step()) out.emplace_back(st.get_opt_text(0), st.get_text(1));
    return out;
  }

  // Counts the nodes of all sessions, so a comparison before and after also catches a row written
  // under the wrong session.
  std::int64_t chat_count() {
    auto c = env->conn();
    return count_rows(*c, "SELECT COUNT(*) FROM chats");
  }
};

// Follows the chain upwards from the answer: its parent is the user node, whose parent is the
// system node. The ids come from the channel messages, so the test also ties what the page was
// told to what was stored.
TEST(Submit, SystemPromptUserPromptAndAnswerInOneChain) {
  Fixture f;
  {
    auto c = f.env->conn();
    // Profile 0 and "m1" match the fixture's session, which is how this prompt applies to it. The
    // row has to exist before the submission.
    c->execute_batch("INSERT INTO system_prompts (profile_id, model, prompt) VALUES (0, 'm1', 'Be brief.')");
  }
  auto run = f.submit(submit_args(f.session, nullptr, {{"text", "  hello "}, {"useSystemPrompt", true}}));
  ASSERT_TRUE(run.reply.ok) << run.reply.json;
  // Fatal on purpose, because the lines below index messages 0 to 2.
  ASSERT_GE(run.messages.size(), 3u);
  EXPECT_EQ(run.messages[0]["type"], "systemPrompt");
  EXPECT_EQ(run.messages[0]["text"], "Be brief.");
  EXPECT_EQ(run.messages[1]["type"], "userPrompt");
  EXPECT_TRUE(run.messages[1]["images"].is_null());
  // Compares the whole object, so an additional field in responseInfo would fail here too.
  EXPECT_EQ(run.messages[2], Json::parse(R"({"type":"responseInfo","id":)" + std::to_string(run.answer) + "}"));
  const auto sys = run.messages[0]["id"].get<std::int64_t>();
  const auto user = run.messages[1]["id"].get<std::int64_t>();
  auto c = f.env->conn();
  auto u = read_answer(*c, user);
  EXPECT_EQ(u->content, "  hello ");  // stored exactly as sent
  EXPECT_EQ(u->parent, sys);
  // The timestamp sent to the page has to equal the stored creation date, not merely be close to
  // it.
  EXPECT_EQ(run.messages[1]["timestamp"], u->date_created);
  auto a = read_answer(*c, run.answer);
  EXPECT_EQ(a->parent, user);
  EXPECT_EQ(a->model, std::optional<std::string>("m1"));
  EXPECT_EQ(a->content, "ok");
  const auto body = Json::parse(f.fake.requests("/api/chat").at(0).body);
  // The request mirrors the stored chain: system first, then the user text with its spaces intact.
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][1]["content"], "  hello ");

  // Mid-conversation, a fresh system node sits between the last answer and the new prompt.
  auto again = f.submit(submit_args(f.session, run.answer, {{"text", "more"}, {"useSystemPrompt", true}}));
  ASSERT_TRUE(again.reply.ok);
  EXPECT_EQ(again.messages[0]["type"], "systemPrompt");
  EXPECT_EQ(read_answer(*c, again.messages[0]["id"].get<std::int64_t>())->parent, run.answer);
}

TEST(Submit, NoStoredSystemPromptAndEmptyText) {
  Fixture f;
  // useSystemPrompt without a stored prompt: the user node hangs under the parent directly.
  auto run = f.submit(submit_args(f.session, nullptr, {{"text", "q"}, {"useSystemPrompt", true}}));
  ASSERT_TRUE(run.reply.ok);
  EXPECT_EQ(run.messages[0]["type"], "userPrompt");
  auto c = f.env->conn();
  // An empty parent shows the user node became the root, with no system node put above it.
  EXPECT_FALSE(read_answer(*c, run.messages[0]["id"].get<std::int64_t>())->parent);

  // Empty text without images: only the answer, under the parent, and no userPrompt message.
  auto empty = f.submit(submit_args(f.session, run.answer, Json::array({"", nullptr, nullptr})));
  ASSERT_TRUE(empty.reply.ok) << empty.reply.json;
  EXPECT_EQ(empty.messages[0]["type"], "responseInfo");
  EXPECT_EQ(read_answer(*c, empty.answer)->parent, run.answer);
}

// An image is enough to create a user node even when the text is empty, in contrast to the empty
// prompt without images in the previous test.
TEST(Submit, EmptyTextWithAPastedImage) {
  Fixture f;
  // 2 by 3 pixels with four bytes each makes 24 bytes, all set to 200. The returned reference
  // stands in for a file path in imagePaths.
  const std::string ref = cache_clipboard_image({std::vector<std::uint8_t>(2 * 3 * 4, 200), 2, 3});
  auto run = f.submit(submit_args(f.session, nullptr, {{"text", ""}, {"imagePaths", {ref}}}));
  ASSERT_TRUE(run.reply.ok) << run.reply.json;
  EXPECT_EQ(run.messages[0]["type"], "userPrompt");
  // The page gets back the reference it sent, while the database row holds the origin "Clipboard"
  // and the path of a stored PNG.
  EXPECT_EQ(run.messages[0]["images"], Json::array({ref}));
  const auto user = run.messages[0]["id"].get<std::int64_t>();
  auto imgs = f.images_of(user);
  ASSERT_EQ(imgs.size(), 1u);
  EXPECT_EQ(imgs[0].first, std::optional<std::string>("Clipboard"));
  EXPECT_EQ(imgs[0].second.substr(imgs[0].second.size() - 4), ".png");
  EXPECT_FALSE(get_clipboard_image(ref));  // consumed by the commit
  const auto body = Json::parse(f.fake.requests("/api/chat").at(0).body);
  // The empty text is still sent, since this message has to carry the image.
  EXPECT_EQ(body["messages"][0]["content"], "");
  ASSERT_EQ(body["messages"][0]["images"].size(), 1u);
  EXPECT_FALSE(body["messages"][0]["images"][0].get<std::string>().empty());
}

// All submissions in f.session use a null parent, which makes their user nodes siblings. Each step
// builds on the nodes left by the earlier ones, so their order matters.
TEST(Submit, SiblingImageReuse) {
  Fixture f;
  const auto file = f.image_file("photo.png");
  const auto first = f.submit(submit_args(f.session, nullptr, {{"text", "look"}, {"imagePaths", {file}}}));
  ASSERT_TRUE(first.reply.ok) << first.reply.json;
  const auto original = first.messages[0]["id"].get<std::int64_t>();
  const auto stored = f.images_of(original);
  ASSERT_EQ(stored.size(), 1u);
  // For an image taken from disk the origin is the path that was submitted; the stored file has
  // its own path in the second field.
  EXPECT_EQ(stored[0].first, std::optional<std::string>(file));

  // A resubmitted edit under the same (absent) parent reuses the newest sibling's files.
  const auto edit = f.submit(submit_args(f.session, nullptr, {{"text", "look again"}}, true));
  ASSERT_TRUE(edit.reply.ok);
  // The message reports only the references given with this prompt, so images is null although the
  // node does get an image row.
  EXPECT_TRUE(edit.messages[0]["images"].is_null());
  const auto reused = f.images_of(edit.messages[0]["id"].get<std::int64_t>());
  ASSERT_EQ(reused.size(), 1u);
  EXPECT_EQ(reused[0].second, stored[0].second);  // the same stored file, not a new copy

  // Given references win over the sibling's.
  const auto other = f.image_file("other.png", 2, 2);
  // Reuse is switched on here as well, and the newest sibling holds photo.png. Exactly one row
  // with the origin other.png shows that the two sets aren't merged.
  const auto given = f.submit(submit_args(f.session, nullptr, {{"text", "this one"}, {"imagePaths", {other}}}, true));
  const auto given_imgs = f.images_of(given.messages[0]["id"].get<std::int64_t>());
  ASSERT_EQ(given_imgs.size(), 1u);
  EXPECT_EQ(given_imgs[0].first, std::optional<std::string>(other));

  // A root of a new session does not borrow from other sessions' roots.
  std::int64_t fresh;
  {
    auto c = f.env->conn();
    fresh = add_session(*c, "m1");
  }
  // The parent is null here too, so a sibling lookup by parent alone, without the session, would
  // find the roots above and attach their image.
  const auto lonely = f.submit(submit_args(fresh, nullptr, {{"text", "hi"}, {"imagePaths", Json::array()}}, true));
  ASSERT_TRUE(lonely.reply.ok);
  // An empty list comes back as an empty list, unlike the null reported when imagePaths is left
  // out.
  EXPECT_EQ(lonely.messages[0]["images"], Json::array());
  EXPECT_TRUE(f.images_of(lonely.messages[0]["id"].get<std::int64_t>()).empty());
}

// Runs bad arguments through a table, then one turn that fails later, while its image is being
// stored. The checks at the end cover all of them together.
TEST(Submit, RejectionsStoreAndSendNothing) {
  Fixture f;
  std::int64_t other_session, foreign;
  {
    auto c = f.env->conn();
    other_session = add_session(*c, "m1");
    foreign = add_chat(*c, other_session, {std::nullopt, "user", "elsewhere", 1});
  }
  // Taken after the foreign chat is inserted, so that row isn't mistaken for one left behind by a
  // rejected turn.
  const auto before = f.chat_count();
  Json bad_mode = submit_args(f.session, nullptr, {{"text", "x"}});
  // Overwritten afterwards because submit_args accepts the mode only as a string.
  bad_mode["mode"] = 1;
  struct Case {
    const char* name;
    Json args;
    std::string error;
  };
  // The offsets of 100 lie well beyond the few ids this test creates, so they name no row. The
  // error texts are compared in full, so any change in wording fails.
  const std::vector<Case> cases = {
      {"unknown session", submit_args(f.session + 100, nullptr, {{"text", "x"}}), "Not exists"},
      {"parent of another session", submit_args(f.session, foreign, {{"text", "x"}}), "Not exists"},
      {"parent that names no chat", submit_args(f.session, foreign + 100, {{"text", "x"}}), "Not exists"},
      {"prompt without text", submit_args(f.session, nullptr, {{"imagePaths", Json::array()}}),
       "invalid args `prompt` for command `submit_user_prompt`: missing field `text`"},
      {"prompt array too short", submit_args(f.session, nullptr, Json::array({"x"})),
       "invalid args `prompt` for command `submit_user_prompt`: invalid length 1, expected struct "
       "IncomingUserPrompt with 3 elements"},
      {"mode not a string", bad_mode,
       "invalid args `mode` for command `submit_user_prompt`: invalid type: integer 1, expected a string"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto call = f.env->start("submit_user_prompt", tc.args);
    auto r = call->wait();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->error(), tc.error);
    // These are refused before anything reaches the page. The image case below makes no such
    // check, since messages may already have gone out by then.
    EXPECT_TRUE(call->recording_channel(1)->messages().empty());
  }
  // An image that cannot be stored rolls the turn back (messages already sent stay sent).
  auto call = f.env->start("submit_user_prompt",
                           submit_args(f.session, nullptr, {{"text", "x"}, {"imagePaths", {"/no/such/file.png"}}}));
  auto r = call->wait();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->error(), "NotFound");
  EXPECT_EQ(f.chat_count(), before);
  // Holds for the whole test: neither the table's cases nor the image failure got as far as the
  // chat server.
  EXPECT_TRUE(f.fake.requests("/api/chat").empty());
  EXPECT_EQ(f.env->app().events().listener_count("cancel-gen"), 0u);
}

TEST(Submit, AChannelThatFailsWhileRelayingRejectsWithTheShellError) {
  Fixture f;
  Script slow;
  // The first pause leaves time to break the channel once the two opening messages are in, so
  // "one" is the first text to meet a failing send. The later steps show whether the generation
  // carries on regardless.
  slow.steps = {Step::wait(milliseconds(150)), Step::write(chunk(T0, "one") + "\n"), Step::wait(milliseconds(200)),
                Step::write(chunk(T0, "two") + "\n"), Step::write(final_chunk(T1) + "\n")};
  f.fake.on("POST", "/api/chat", slow);
  auto call = f.env->start("submit_user_prompt", submit_args(f.session, nullptr, {{"text", "q"}}));
  auto ch = call->recording_channel(1);
  // Two messages are userPrompt and responseInfo; the second one supplies the answer's id further
  // down.
  ASSERT_TRUE(ch->wait_for(2));
  ch->fail_sends();
  auto r = call->wait();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->error(), "ChannelClosed");
  EXPECT_EQ(f.env->app().events().listener_count("cancel-gen"), 0u);
  // The generation's next message is refused and it ends without saving.
  const auto answer = Json::parse(ch->messages()[1])["id"].get<std::int64_t>();
  // A fixed sleep, because the test looks for something that must not happen and polling has
  // nothing to wait for. It outlasts the 200 ms pause left in the script, so a wrong late save
  // would be visible.
  std::this_thread::sleep_for(milliseconds(300));
  auto c = f.env->conn();
  auto a = read_answer(*c, answer);
  EXPECT_EQ(a->content, "");
  EXPECT_FALSE(a->completed);
}

TEST(Cancel, SilentStreamIsCanceledAtOnceAndSavedUnfinished) {
  Fixture f;
  Script silent;
  // After one chunk the server keeps the connection open and sends nothing, so a cancel that only
  // took effect on the next chunk would never finish.
  silent.steps = {Step::write(chunk(T0, "partial") + "\n"), Step::hold()};
  f.fake.on("POST", "/api/chat", silent);
  auto call = f.env->start("submit_user_prompt", submit_args(f.session, nullptr, {{"text", "q"}}));
  auto ch = call->recording_channel(1);
  ASSERT_TRUE(ch->wait_for(3));  // userPrompt, responseInfo, the first text
  EXPECT_EQ(f.env->app().events().listener_count("cancel-gen"), 1u);
  f.env->app().events().emit("cancel-gen");
  // The stream never ends by itself, so a reply within this limit can only come from the cancel.
  auto r = call->wait(std::chrono::seconds(5));
  ASSERT_TRUE(r && r->ok) << (r ? r->json : "no reply");
  const auto answer = r->value()["id"].get<std::int64_t>();
  auto msgs = ch->messages();
  // Compared as raw text, so the order of the fields counts as well as their values.
  EXPECT_EQ(msgs.back(), R"({"type":"canceled","message":"Canceled by user."})");
  EXPECT_EQ(f.env->app().events().listener_count("cancel-gen"), 0u);
  // Canceling must also drop the connection to the chat server, not just answer the page.
  EXPECT_TRUE(f.fake.wait_for_no_connections());
  auto c = f.env->conn();
  EXPECT_TRUE(eventually([&] { return read_answer(*c, answer)->content == "partial"; }));
  auto a = read_answer(*c, answer);
  // The final chunk never came, so the partial text is kept but the row stays unfinished and
  // without metrics.
  EXPECT_FALSE(a->completed);
  EXPECT_FALSE(a->has_metrics);
}

// Both commands listen to the shared "cancel-gen" event, so a single emit has to end both, though
// they belong to different sessions.
TEST(Cancel, OneEventStopsEveryRunningGenerationAndLateOnesChangeNothing) {
  Fixture f;
  Script silent;
  silent.steps = {Step::write(chunk(T0, "x") + "\n"), Step::hold()};
  f.fake.on("POST", "/api/chat", silent);
  std::int64_t s2;
  {
    auto c = f.env->conn();
    s2 = add_session(*c, "m1");
  }
  auto c1 = f.env->start("submit_user_prompt", submit_args(f.session, nullptr, {{"text", "a"}}));
  auto c2 = f.env->start("submit_user_prompt", submit_args(s2, nullptr, {{"text", "b"}}));
  // Waits until both streams have delivered text; an event sent earlier could reach a command that
  // isn't listening yet.
  ASSERT_TRUE(c1->recording_channel(1)->wait_for(3));
  ASSERT_TRUE(c2->recording_channel(1)->wait_for(3));
  f.env->app().events().emit("cancel-gen");
  for (auto& call : {c1, c2}) {
    auto r = call->wait(std::chrono::seconds(5));
    ASSERT_TRUE(r && r->ok);
    EXPECT_EQ(Json::parse(call->recording_channel(1)->messages().back())["type"], "canceled");
  }
  // A cancel with nothing running: the next answer completes as usual.
  f.env->app().events().emit("cancel-gen");
  // Replaces the silent script, which would otherwise hold this turn open too.
  f.fake.on("POST", "/api/chat", quick_reply());
  auto run = f.submit(submit_args(f.session, nullptr, {{"text", "again"}}));
  ASSERT_TRUE(run.reply.ok);
  EXPECT_EQ(run.messages.back()["type"], "done");
}

// Besides the shared event, each answer has its own, named "cancel-gen/" plus the answer's id.
// Stopping the first must leave the second streaming to its end.
TEST(Cancel, AnAnswersOwnEventStopsThatAnswerWhileAnotherGoesOn) {
  Fixture f;
  Script held;
  held.steps = {Step::write(chunk(T0, "partial") + "\n"), Step::hold()};
  Script slow;
  slow.steps = {Step::write(chunk(T0, "one") + "\n"), Step::wait(milliseconds(400)),
                Step::write(chunk(T0, " two") + "\n"), Step::write(final_chunk(T1) + "\n")};
  // Queued scripts are served in request order, so the first command has to be streaming before
  // the second starts; otherwise the two could swap scripts.
  f.fake.enqueue("POST", "/api/chat", held);
  f.fake.enqueue("POST", "/api/chat", slow);
  std::int64_t s2;
  {
    auto c = f.env->conn();
    s2 = add_session(*c, "m1");
  }
  auto a = f.env->start("submit_user_prompt", submit_args(f.session, nullptr, {{"text", "a"}}));
  ASSERT_TRUE(a->recording_channel(1)->wait_for(3));
  auto b = f.env->start("submit_user_prompt", submit_args(s2, nullptr, {{"text", "b"}}));
  ASSERT_TRUE(b->recording_channel(1)->wait_for(3));
  // Message 1 is responseInfo, which gives the page the id it needs to name this event while the
  // answer is still running.
  const auto answer_a = a->recording_channel(1)->json_messages()[1]["id"].get<std::int64_t>();
  const auto answer_b = b->recording_channel(1)->json_messages()[1]["id"].get<std::int64_t>();
  const std::string stop_a = "cancel-gen/" + std::to_string(answer_a);
  EXPECT_EQ(f.env->app().events().listener_count(stop_a), 1u);

  // An id that no running command generates stops nothing.
  EXPECT_EQ(f.env->app().events().emit("cancel-gen/" + std::to_string(answer_b + 100)), 0u);
  f.env->app().events().emit(stop_a);
  auto ra = a->wait(std::chrono::seconds(5));
  ASSERT_TRUE(ra && ra->ok) << (ra ? ra->json : "no reply");
  EXPECT_EQ(ra->value()["id"], answer_a);
  EXPECT_EQ(a->recording_channel(1)->json_messages().back()["type"], "canceled");
  // The second stream is expected to be still inside its 400 ms pause here, so a reply already
  // present would mean the stop reached it as well.
  EXPECT_FALSE(b->answered()) << "the other answer was stopped too";

  auto rb = b->wait(std::chrono::seconds(5));
  ASSERT_TRUE(rb && rb->ok) << (rb ? rb->json : "no reply");
  EXPECT_EQ(b->recording_channel(1)->json_messages().back()["type"], "done");
  // Each command removed its listeners; a late Stop for either changes nothing.
  EXPECT_EQ(f.env->app().events().listener_count(stop_a), 0u);
  EXPECT_EQ(f.env->app().events().listener_count("cancel-gen/" + std::to_string(answer_b)), 0u);
  EXPECT_EQ(f.env->app().events().listener_count("cancel-gen"), 0u);

  auto c = f.env->conn();
  EXPECT_TRUE(eventually([&] { return read_answer(*c, answer_a)->content == "partial"; }));
  EXPECT_FALSE(read_answer(*c, answer_a)->completed);
  EXPECT_TRUE(eventually([&] { return read_answer(*c, answer_b)->completed; }));
  // Both chunks of the slow script, "one" and " two", joined in order.
  EXPECT_EQ(read_answer(*c, answer_b)->content, "one two");
}

TEST(Cancel, AStopAfterTheStreamEndedKeepsTheAnswer) {
  Fixture f;
  // Repeated because the stop races with the save that follows the last message; several rounds
  // give different timings a chance.
  for (int i = 0; i < 5; ++i) {
    auto call = f.env->start("submit_user_prompt", submit_args(f.session, nullptr, {{"text", "q"}}));
    // Stop as soon as "done" reached the page: the answer is already whole and must be saved.
    auto ch = call->recording_channel(1);
    // The fourth message is "done", after userPrompt, responseInfo and the text.
    ASSERT_TRUE(ch->wait_for(4));
    f.env->app().events().emit("cancel-gen");
    auto r = call->wait();
    ASSERT_TRUE(r && r->ok);
    const auto answer = r->value()["id"].get<std::int64_t>();
    auto c = f.env->conn();
    EXPECT_TRUE(eventually([&] { return read_answer(*c, answer)->completed; }));
    EXPECT_EQ(read_answer(*c, answer)->content, "ok");
  }
}

}  // namespace
}  // namespace corvala
