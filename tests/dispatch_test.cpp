/*
 * Checks the command layer in three parts: argument readers on an Invocation, dispatch of a
 * command name to its handler, and parsing of the program's own command line. Readers are run
 * directly through arg_error, or through a whole command with TestEnv where the reply itself
 * matters. Dispatch tests pass a RecordingCall along and then wait on it, because the reply may
 * come from another thread. A bare App has no managed state, so a test that needs get_settings to
 * work builds a TestEnv instead.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "call/invocation.h"
#include "lib/cli.h"
#include "lib/dispatch.h"
#include "runtime/cancel.h"
#include "support/harness.h"

namespace corvala {
namespace {

using testing::RecordingCall;

// Runs one reader on a fresh Invocation and returns the text of the ArgError it throws, or "ok" if
// it returns normally. No handler runs, so the command name only feeds the message. Other
// exceptions are not caught here and fail the test.
std::string arg_error(const Json& args, const std::function<void(Invocation&)>& read,
                      const char* command = "get_session") {
  App app;
  auto call = std::make_shared<RecordingCall>();
  Invocation inv(app, command, args, call);
  try {
    read(inv);
  } catch (const ArgError& e) {
    return e.what();
  }
  return "ok";
}

TEST(Arguments, MissingNullWrongTypeAndRange) {
  struct Case {
    Json args;
    std::string expected;
  };
  // The value read is dropped, since these rows only ask whether reading throws.
  const auto integer = [](Invocation& inv) { inv.integer("id"); };
  // A missing key and a null are told apart here, unlike with the optional readers. The two large
  // integers are parsed from text because they have no plain signed literal in C++:
  // 9223372036854775808 is 2^63, one past the largest i64, and is refused as a value rather than a
  // type, while -9223372036854775808 is the smallest i64 and passes.
  const Case cases[] = {
      {Json::object(), "invalid args `id` for command `get_session`: command get_session missing required key id"},
      {Json{{"id", nullptr}}, "invalid args `id` for command `get_session`: invalid type: null, expected i64"},
      {Json{{"id", "1"}}, "invalid args `id` for command `get_session`: invalid type: string \"1\", expected i64"},
      {Json{{"id", 1.5}},
       "invalid args `id` for command `get_session`: invalid type: floating point 1.5, expected i64"},
      {Json::parse(R"({"id": 9223372036854775808})"),
       "invalid args `id` for command `get_session`: invalid value: integer `9223372036854775808`, expected i64"},
      {Json{{"id", true}}, "invalid args `id` for command `get_session`: invalid type: boolean true, expected i64"},
      {Json{{"id", 1}}, "ok"},
      {Json::parse(R"({"id": -9223372036854775808})"), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(arg_error(c.args, integer), c.expected) << c.args.dump();
}

TEST(Arguments, OptionalValuesTreatMissingAndNullAlikeButNotWrongTypes) {
  App app;
  auto call = std::make_shared<RecordingCall>();
  const Json absent = Json::object();
  const Json null_value = {{"sessionId", nullptr}, {"newName", nullptr}};
  for (const Json* args : {&absent, &null_value}) {
    Invocation inv(app, "list_all_agents", *args, call);
    EXPECT_EQ(inv.opt_integer("sessionId"), std::nullopt);
    EXPECT_EQ(inv.opt_text("newName"), std::nullopt);
  }
  // Being optional excuses absence only: a string of digits is not converted to 3, it throws just
  // as with the required reader.
  EXPECT_EQ(arg_error(
                {{"sessionId", "3"}}, [](Invocation& inv) { inv.opt_integer("sessionId"); }, "list_all_agents"),
            "invalid args `sessionId` for command `list_all_agents`: invalid type: string \"3\", expected i64");
  EXPECT_EQ(arg_error(
                {{"newName", 3}}, [](Invocation& inv) { inv.opt_text("newName"); }, "rename_session"),
            "invalid args `newName` for command `rename_session`: invalid type: integer 3, expected a string");
}

TEST(Arguments, ChannelReferences) {
  const auto read = [](Invocation& inv) { inv.channel("onStream"); };
  EXPECT_EQ(arg_error({{"onStream", "__CHANNEL__:7"}}, read, "submit_user_prompt"), "ok");
  // In order: no prefix, prefix without an id, an id that is no number, and two values that are
  // not strings. Each message must also show the expected form.
  for (const Json& bad : {Json("7"), Json("__CHANNEL__:"), Json("__CHANNEL__:x"), Json(7), Json(nullptr)}) {
    const auto text = arg_error({{"onStream", bad}}, read, "submit_user_prompt");
    EXPECT_NE(text.find("invalid args `onStream` for command `submit_user_prompt`: "), std::string::npos) << text;
    EXPECT_NE(text.find("__CHANNEL__:<id>"), std::string::npos) << text;
  }
}

TEST(Arguments, ALongValueIsNamedAndQuotedOnlyInPart) {
  testing::TestEnv env;
  // A value far past any text a user reads, that ends in a character of two bytes cut in half.
  const std::string big = "x" + [] {
    std::string s;
    // The leading x puts each two-byte character at an odd offset, so a naive cut at an even
    // length splits one: two bytes would keep x and a lone C3, which the UTF-8 check below
    // rejects.
    for (int i = 0; i < 5'000'000; ++i) s += "\xC3\xA9";
    return s;
  }();
  Json settings = env.call("default_settings").value();
  settings["appearance"]["color-mode"] = big;
  // The other arguments are well formed, so onStream is the one refused. The shorter prompt row
  // below has no onStream at all and still must be refused for its prompt, which fixes the order
  // of reading.
  const Json prompt = {{"sessionId", 1},  {"parentId", nullptr},         {"prompt", {{"text", "q"}}},
                       {"onStream", big}, {"reuseSiblingImages", false}, {"mode", "normal"}};
  struct Case {
    const char* command;
    Json args;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"get_session", {{"id", big}}, "id"},
      {"submit_user_prompt", {{"sessionId", 1}, {"prompt", {{"text", "q"}, {"useSystemPrompt", big}}}}, "prompt"},
      {"submit_user_prompt", prompt, "onStream"},
      {"update_session_agent", {{"id", 1}, {"updateInfo", big}}, "updateInfo"},
      {"set_settings", {{"newSettings", settings}}, "newSettings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto r = env.call(c.command, c.args);
    ASSERT_FALSE(r.ok);
    const std::string text = r.error();
    // The limit covers the whole message, not just the quoted value. On failure only the first 600
    // bytes are printed, as the text could otherwise run to ten megabytes.
    EXPECT_LT(text.size(), 600u) << text.substr(0, 600);
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(text.rfind(std::string("invalid args `") + c.key + "` for command `" + c.command + "`: ", 0), 0u) << text;
    // The beginning of the value is there to recognise it, and where it was cut is shown.
    EXPECT_NE(text.find("x\xC3\xA9\xC3\xA9"), std::string::npos) << text;
    EXPECT_NE(text.find("\xC3\xA9\u2026"), std::string::npos) << text;
  }
  // Short values are quoted whole, as before.
  EXPECT_EQ(env.call("get_session", {{"id", "1"}}).error(),
            "invalid args `id` for command `get_session`: invalid type: string \"1\", expected i64");
}

// Names match byte for byte: case, a trailing space or a newline makes another name. The name is
// echoed unchanged, so the empty one gives "Command  not found" with two spaces.
TEST(Dispatch, UnknownNamesAreNotFoundExactly) {
  App app;
  for (const char* name : {"nope", "Get_Settings", "get_settings ", "default_settings\n", ""}) {
    auto call = std::make_shared<RecordingCall>();
    dispatch(app, name, Json::object(), call);
    auto r = call->wait(std::chrono::seconds(2));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->error(), std::string("Command ") + name + " not found");
  }
}

TEST(Dispatch, EveryCommandNameIsKnown) {
  // Adding or removing a command means changing this number.
  EXPECT_EQ(command_names().size(), 43u);
  App app;
  for (auto name : command_names()) {
    auto call = std::make_shared<RecordingCall>();
    // The result says only that the name has a handler. With no arguments and no state many
    // replies are errors, so just their arrival is checked.
    EXPECT_TRUE(invoke_handler(app, name, Json::object(), call)) << name;
    ASSERT_TRUE(call->wait(std::chrono::seconds(5))) << name;
  }
}

TEST(Dispatch, DefaultSettingsAnswersAtOnceEvenWithBusyWorkers) {
  App app;
  CancelLatch release;
  // Each task blocks until the latch is triggered at the end, which keeps the workers occupied. A
  // handler that queued its work behind them could not answer in time.
  for (int i = 0; i < 100; ++i) app.tasks().submit([&] { release.wait(); });
  auto call = std::make_shared<RecordingCall>();
  // The surplus key must be ignored, not refused.
  ASSERT_TRUE(invoke_handler(app, "default_settings", {{"ignored", 1}}, call));
  ASSERT_TRUE(call->answered()) << "answered on the calling thread";
  EXPECT_EQ(call->wait()->json,
            R"({"appearance":{"color-mode":"system","light":null,"dark":null,"zoom":null},"ollama":{"uri":null},)"
            R"("title-generation":{"enabled":true,"model":null,"system-prompt":null},"h2h":null})");
  release.trigger();
}

TEST(Dispatch, StateNotManagedRejectsCommandsThatNeedIt) {
  App app;
  auto call = std::make_shared<RecordingCall>();
  dispatch(app, "get_settings", Json::object(), call);
  auto r = call->wait();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error(),
            "state not managed for field `state` on command `get_settings`. You must call `.manage()` before using "
            "this command");
}

TEST(Dispatch, AnswersExactlyOnce) {
  testing::TestEnv env;
  auto call = env.start("get_settings");
  ASSERT_TRUE(call->wait());
  // Leaves time for a second reply to arrive before the count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(call->answer_count(), 1);
}

TEST(CommandLine, HelpVersionAndUsageErrors) {
  struct Case {
    std::vector<const char*> argv;
    std::optional<int> status;
    // An empty string is found in any text, so "" here or below leaves that stream unchecked.
    const char* out_contains;
    const char* err_contains;
  };
  // The rows keep pointers into this string, so it has to outlive them.
  const std::string version_line = std::string("corvala ") + kVersion + "\n";
  const Case cases[] = {
      {{"corvala"}, std::nullopt, "", ""},
      {{"corvala", "--version"}, 0, version_line.c_str(), ""},
      {{"corvala", "-V"}, 0, version_line.c_str(), ""},
      {{"corvala", "--help"}, 0, "Corvala", ""},
      {{"corvala", "-h"}, 0, "--version", ""},
      {{"corvala", "--nope"}, 2, "", "--nope"},
      {{"corvala", "file.txt"}, 2, "", "file.txt"},
  };
  for (const auto& c : cases) {
    char* out_buf = nullptr;
    char* err_buf = nullptr;
    std::size_t out_len = 0, err_len = 0;
    FILE* out = open_memstream(&out_buf, &out_len);
    FILE* err = open_memstream(&err_buf, &err_len);
    auto status = parse_args(static_cast<int>(c.argv.size()), c.argv.data(), out, err);
    // A memory stream's buffer and length are only dependable after a flush or close, so both
    // streams are closed before the strings are built. The buffers then belong to the caller,
    // hence the free calls.
    fclose(out);
    fclose(err);
    std::string o(out_buf, out_len), e(err_buf, err_len);
    free(out_buf);
    free(err_buf);
    EXPECT_EQ(status, c.status) << c.argv.back();
    EXPECT_NE(o.find(c.out_contains), std::string::npos) << o;
    EXPECT_NE(e.find(c.err_contains), std::string::npos) << e;
    if (c.status == 2) {
      EXPECT_NE(e.find("Usage:"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace corvala
