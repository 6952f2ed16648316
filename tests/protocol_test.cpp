// The page–back-end protocol as protocol/protocol.json describes it, held against the back end:
// the commands and where they run, the messages of each stream, the cancel events, the error texts
// that the page reads back, and the tables of docs/ipc.md. The interface holds the same file
// against its side (web/src/protocol.test.ts).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "call/invocation.h"
#include "commands/cancel_gen.h"
#include "commands/models/pull.h"
#include "errors/error.h"
#include "lib/dispatch.h"
#include "responses/llm_streams.h"
#include "shell/bridge.h"
#include "shell/permissions.h"
#include "support/harness.h"

namespace corvala {
namespace {

// Reads a file below CORVALA_SOURCE_DIR byte for byte, without newline translation. A file that
// cannot be opened only records a test failure here, and the caller goes on with an empty string.
std::string source_file(const std::string& path) {
  std::ifstream in(std::string(CORVALA_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Parsed on the first call and shared by reference afterwards, so every test compares against one
// and the same description.
const Json& protocol() {
  static const Json p = Json::parse(source_file("protocol/protocol.json"));
  return p;
}

using Texts = std::map<std::string, std::string>;

// Compares by key, naming what one side has and the other lacks.
void expect_same(const Texts& back_end, const Texts& described, const char* what) {
  // This pass reports missing keys and differing texts. The second pass looks only for keys the
  // description lacks, so a differing text is reported once and not twice.
  for (const auto& [key, text] : described) {
    const auto found = back_end.find(key);
    if (found == back_end.end()) {
      ADD_FAILURE() << what << " " << key << " is described but the back end has none";
    } else {
      EXPECT_EQ(found->second, text) << what << " " << key;
    }
  }
  for (const auto& [key, text] : back_end) {
    EXPECT_TRUE(described.count(key)) << what << " " << key << " (" << text << ") is not described";
  }
}

// One line per command, "name runs": a failure shows the lines that differ.
std::string described_commands(const char* quote = "") {
  std::string out;
  for (const auto& c : protocol().at("commands")) {
    // The quote goes around the name only. With a backtick a line reads "`name` runs", which is
    // how the cells of the docs table come out; with the default empty quote it matches the
    // dispatcher's list.
    out += quote + c.at("name").get<std::string>() + quote + " " + c.at("runs").get<std::string>() + "\n";
  }
  return out;
}

// Both sides are compared as one string, so a command in another position fails the test just as a
// wrong "runs" value does.
TEST(Protocol, CommandsInTableOrderWithWhereTheyRun) {
  std::string dispatched;
  for (const auto& c : command_list()) dispatched += std::string(c.name) + " " + std::string(runs_name(c.runs)) + "\n";
  EXPECT_EQ(dispatched, described_commands());
}

// A message's keys in order, "type" first, as one text: "type id images timestamp".
std::string keys_of(const OJson& message) {
  std::string out;
  // The separator is added before every key but the first, so the text has no blank at either end
  // and can be compared with == to the one from described_messages.
  for (const auto& [key, value] : message.items()) out += (out.empty() ? "" : " ") + key;
  return out;
}

// Builds, by message type, the same kind of text that keys_of makes from a real message. The
// description leaves "type" out of its "keys" list, so it is put in front here: the keys id,
// images, timestamp give "type id images timestamp".
Texts described_messages(const char* stream) {
  Texts out;
  for (const auto& m : protocol().at("streams").at(stream)) {
    std::string keys = "type";
    for (const auto& k : m.at("keys")) keys += " " + k.get<std::string>();
    // emplace keeps the first entry and returns false for a repeated type; without this check a
    // second, different description of the same type would go unnoticed.
    EXPECT_TRUE(out.emplace(m.at("type"), keys).second) << stream << " describes " << m.at("type") << " twice";
  }
  return out;
}

// One sample per kind of message is built and reduced to its keys. Sample values count only as far
// as they change which keys are written, so a new kind of message needs a new sample here as well
// as an entry in the protocol file.
TEST(Protocol, StreamMessagesByTypeWithTheirKeysInOrder) {
  const StreamEvent events[] = {
      StreamEvent::user_prompt(1, std::nullopt, 0),
      StreamEvent::response_info(1),
      StreamEvent::system_prompt(1, "a: b"),
      StreamEvent::text("x"),
      StreamEvent::thought_begin(),
      StreamEvent::thought_end(std::nullopt),
      StreamEvent::done(ChatMetrics{}),
      StreamEvent::failure("f"),
      StreamEvent::canceled(),
  };
  Texts written;
  for (const auto& e : events) written.emplace(e.json.at("type"), keys_of(e.json));
  expect_same(written, described_messages("StreamEvent"), "StreamEvent");

  const PullProgress pulls[] = {
      PullProgress::in_progress("pulling", 2, 1),
      PullProgress::success(),
      PullProgress::failure("f"),
      PullProgress::canceled(),
  };
  Texts pulled;
  for (const auto& p : pulls) {
    const OJson j = p.to_json();
    pulled.emplace(j.at("type"), keys_of(j));
  }
  expect_same(pulled, described_messages("PullProgress"), "PullProgress");
}

// Checks both directions: a described event must have a maker below, and a maker must be
// described. In between, the names that the makers produce are compared with the examples in the
// description.
TEST(Protocol, CancelEventsAsTheCommandsListenForThem) {
  // Each described event as the back end makes it from the event's argument.
  using Maker = std::function<std::string(const Json& argument)>;
  // Keyed by the name exactly as the description spells it, placeholder included. For
  // "cancel-gen/<answer id>" an argument of 7 gives "cancel-gen/7".
  const std::map<std::string, Maker> makers = {
      {"cancel-gen", [](const Json&) { return std::string(commands::kCancelGenEvent); }},
      {"cancel-gen/<answer id>", [](const Json& id) { return commands::answer_cancel_event(id.get<std::int64_t>()); }},
      {"cancel-pull/<model>", [](const Json& model) { return pull_cancel_event_name(model.get<std::string>()); }},
  };
  std::set<std::string> described;
  for (const auto& e : protocol().at("events")) {
    const std::string name = e.at("name");
    described.insert(name);
    const auto maker = makers.find(name);
    if (maker == makers.end()) {
      ADD_FAILURE() << "the back end listens for no event " << name;
      // With no maker there is nothing to call for this event, but the remaining events are still
      // checked.
      continue;
    }
    std::vector<std::pair<Json, std::string>> cases;
    if (e.contains("examples")) {
      // An example is a pair: the argument first, then the full event name expected from it.
      for (const auto& ex : e.at("examples")) cases.emplace_back(ex.at(0), ex.at(1));
    } else {
      // An event without examples takes no argument, so its described name is already the event
      // itself. The null stands in for the argument, which the "cancel-gen" maker ignores.
      cases.emplace_back(nullptr, name);
    }
    for (const auto& [argument, event] : cases) {
      EXPECT_EQ(maker->second(argument), event) << name << " of " << argument.dump();
      // The bridge has its own rule for event names. An event it turned down could not be emitted
      // by the page, however well the names agree.
      EXPECT_TRUE(shell::valid_event_name(event)) << event;
    }
  }
  for (const auto& [name, maker] : makers) EXPECT_TRUE(described.count(name)) << name << " is not described";
}

// Provokes the error of a missing argument by asking an empty argument object for the integer
// "id". If nothing is thrown, the text "no error" is returned and fails the comparison in the test
// below.
std::string arg_error_text() {
  App app;
  const Json args = Json::object();
  Invocation inv(app, "get_session", args, std::make_shared<testing::RecordingCall>());
  try {
    inv.integer("id");
  } catch (const ArgError& e) {
    return e.what();
  }
  return "no error";
}

// The body "{cmd:" is not valid JSON, so decoding has to refuse it. As in arg_error_text, a
// fallback text makes the comparison fail if no refusal comes.
std::string unreadable_call_text() {
  try {
    shell::decode_message("corvala://localhost/", "{cmd:", "t0k3n");
  } catch (const shell::BridgeRefusal& r) {
    return r.text();
  }
  return "no refusal";
}

// The texts are compared whole, including the sample values put in here. The description must
// therefore be written for these very arguments, such as status 404 or the column "title";
// changing a sample means changing protocol.json too.
TEST(Protocol, ErrorTextsThatThePageReadsBack) {
  const Texts rendered = {
      {"OllamaError.ClientCreation without URL",
       Error(OllamaError::client_creation("", "error decoding response body")).message()},
      {"OllamaError.JsonDecoding",
       Error(OllamaError::json_decoding(R"(Error("expected value", line: 1, column: 1))")).message()},
      {"OllamaError.ErrorStatus", Error(OllamaError::error_status(404)).message()},
      {"OllamaError.NotExists", Error(OllamaError::of(OllamaError::Kind::NotExists)).message()},
      {"OllamaError.UrlParsing", Error(OllamaError::url_parsing(UrlErrorKind::EmptyHost)).message()},
      {"DbError.Sqlite", Error(DbError::sqlite(5, "database is locked")).message()},
      {"DbError.PoolTimedOut", Error(DbError::of(DbError::Kind::PoolTimedOut)).message()},
      {"DbError.RowNotFound", Error(DbError::of(DbError::Kind::RowNotFound)).message()},
      {"DbError.UnexpectedNull", Error(DbError::unexpected_null("title")).message()},
      {"DbError.MismatchedType",
       Error(DbError::mismatched_type("id", DbError::Storage::Integer, DbError::Storage::Text)).message()},
      {"Error.NotExists", Error(Error::Kind::NotExists).message()},
      {"Error.HtmlParse", Error(Error::Kind::HtmlParse).message()},
      {"HttpError.Request", Error(HttpError{HttpError::Kind::Request, "https://ollama.com/search?q=qwen",
                                            "Could not resolve host: ollama.com"})
                                .message()},
      {"HttpError.Body", Error(HttpError{HttpError::Kind::Body, "https://ollama.com/search?q=qwen",
                                         "Failure when receiving data from the peer"})
                             .message()},
      {"SettingsError.Io", Error(SettingsError::io_error(IoKind::StorageFull)).message()},
      {"SettingsError.TomlEncoding", Error(SettingsError::toml_encoding("a value that TOML cannot hold")).message()},
      {"SettingsError.TomlParsing", Error(SettingsError::toml_parsing("expected a key")).message()},
      {"ImageError.Decoding", Error(ImageError::decoding("Png", "end of stream")).message()},
      {"ImageError.CannotDecode", Error(ImageError::cannot_decode("Heif")).message()},
      {"ArgError", arg_error_text()},
      {"BridgeRefusal.Unreadable", unreadable_call_text()},
  };
  Texts described;
  for (const auto& e : protocol().at("errors")) {
    EXPECT_TRUE(described.emplace(e.at("kind"), e.at("text")).second) << e.at("kind") << " is described twice";
  }
  expect_same(rendered, described, "error kind");
}

// The rows of the markdown table whose header line is `header`, split into their cells.
std::vector<std::vector<std::string>> table_rows(const std::string& doc, const std::string& header) {
  std::vector<std::vector<std::string>> rows;
  // The newlines on both sides make the header match as a whole line only, not as part of a longer
  // one. A table whose header is the very first line of the document would not be found.
  const auto at = doc.find("\n" + header + "\n");
  EXPECT_NE(at, std::string::npos) << "docs/ipc.md has no table " << header;
  // EXPECT_NE does not end the function, and the offset computed below would be meaningless for
  // npos.
  if (at == std::string::npos) return rows;
  // The 2 covers the newline before the header and the one after it, so reading starts at the
  // separator row.
  std::istringstream lines(doc.substr(at + header.size() + 2));
  std::string line;
  std::getline(lines, line);  // |---|---|
  // The table ends at the first line that does not start with a pipe, or at the end of the
  // document.
  while (std::getline(lines, line) && line.rfind("|", 0) == 0) {
    std::vector<std::string> cells;
    // Dropping the leading pipe avoids an empty first cell. "| a | b |" becomes " a | b |", which
    // splits into " a " and " b "; nothing follows the last pipe, so no further cell appears. A
    // pipe inside a cell would split it.
    std::istringstream parts(line.substr(1));
    for (std::string cell; std::getline(parts, cell, '|');) {
      const auto first = cell.find_first_not_of(' ');
      const auto last = cell.find_last_not_of(' ');
      // A blank cell has no first non-space character and becomes an empty string, so the later
      // columns keep their index.
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    rows.push_back(cells);
  }
  return rows;
}

// The rows of the docs must stand in the same order as the entries of protocol.json. For events
// only the first column is compared; the "stops" column is free text as far as this test goes.
TEST(Protocol, TheBridgeNotesListTheDescribedCommandsAndEvents) {
  const std::string doc = source_file("docs/ipc.md");
  std::string listed;
  for (const auto& row : table_rows(doc, "| command | runs |")) listed += row.at(0) + " " + row.at(1) + "\n";
  EXPECT_EQ(listed, described_commands("`"));

  std::string events, described;
  for (const auto& row : table_rows(doc, "| event | stops |")) events += row.at(0) + "\n";
  for (const auto& e : protocol().at("events")) described += "`" + e.at("name").get<std::string>() + "`\n";
  EXPECT_EQ(events, described);
}

}  // namespace
}  // namespace corvala
