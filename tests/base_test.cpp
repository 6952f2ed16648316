// The base layer: the one UTF-8 decoder and its three uses, and the file unit's failures by
// I/O kind on a real directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/files.h"
#include "base/text.h"
#include "support/harness.h"

namespace corvala {
namespace {

TEST(Utf8, StrictValidation) {
  // Valid by the Unicode standard's rules, and by those without U+0000.
  struct Case {
    std::string text;
    bool valid, valid_without_nul;
  };
  const Case cases[] = {
      {"", true, true},
      {"plain ascii", true, true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, true},
      {"\xC3", false, false},              // cut short
      {"\xC0\xAF", false, false},          // overlong "/"
      {"\xE0\x80\xAF", false, false},      // overlong, three bytes
      {"\xED\xA0\x80", false, false},      // surrogate
      {"\xF4\x90\x80\x80", false, false},  // above U+10FFFF
      {"\xFF", false, false},
      {"a\x80"
       "b",
       false, false},  // stray continuation byte
      {std::string("nul\0inside", 10), true, false},
      {std::string("\0", 1), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    EXPECT_EQ(is_valid_utf8(c.text, Utf8Strictness::NoNul), c.valid_without_nul);
  }
}

// The decoder's step over ill-formed input is the maximal subpart: the strict check refuses it,
// the repair replaces each of its bytes, the page decoder the whole subpart at once.
TEST(Utf8, OneDecoderForCheckingRepairingAndDecoding) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::size_t first_step;  // bytes the decoder takes at the start
    std::string repaired;    // make_valid_utf8
    std::string decoded;     // decode_utf8_lossy
  };
  const Case cases[] = {
      {"a\xC3\xA9", 1, "a\xC3\xA9", "a\xC3\xA9"},
      {"\xF0\x9F\x98\x80!", 4, "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      {"\xE2\x82"
       "a",
       2, R + R + "a", R + "a"},                              // cut short before an ASCII byte
      {"\xE2\x82", 2, R + R, R},                              // cut short at the end
      {"\xE0\x80\xAF", 1, R + R + R, R + R + R},              // overlong: the lead alone is the subpart
      {"\xED\xA0\x80", 1, R + R + R, R + R + R},              // surrogate
      {"\xF4\x90\x80\x80", 1, R + R + R + R, R + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x98"
       "x",
       3, R + R + R + "x", R + "x"},
      {"\xC0\xAF", 1, R + R, R + R},
      {"\xFF", 1, R, R},
      {"\x80", 1, R, R},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(decode_utf8_at(c.in, 0).length, c.first_step);
    EXPECT_EQ(make_valid_utf8(c.in), c.repaired);
    EXPECT_EQ(decode_utf8_lossy(c.in), c.decoded);
  }
  EXPECT_EQ(decode_utf8_at("\xE2\x82\xAC", 0).code_point, U'\u20AC');
}

TEST(Utf8, WhiteSpaceIsOnlyWhatDecodes) {
  // U+0085 and U+3000 are white space; an overlong space (C0 A0) is no character at all.
  EXPECT_EQ(trim_unicode_whitespace("\xC2\x85 a b\xE3\x80\x80"), "a b");
  EXPECT_EQ(trim_unicode_whitespace("\xC0\xA0"
                                    "a"),
            "\xC0\xA0"
            "a");
  const auto pieces = split_unicode_whitespace("x\xE2\x80\xA8y \xFFz");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[2], "\xFFz");
}

using testing::TempDir;

IoKind kind_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const files::FileError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no failure";
  return IoKind::Other;
}

void put(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(Files, ReadingRefusesWhatIsNoRegularFileWithoutBlocking) {
  TempDir dir;
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  put(dir.path() / "file", "content");
  EXPECT_EQ(kind_of([&] { files::ReadFile f(dir.path() / "missing"); }), IoKind::NotFound);
  EXPECT_EQ(kind_of([&] { files::ReadFile f(dir.path()); }), IoKind::IsADirectory);
  EXPECT_EQ(kind_of([&] { files::ReadFile f(fifo); }), IoKind::InvalidInput);  // no writer: would block
  EXPECT_EQ(kind_of([&] { files::ReadFile f(dir.path() / "file" / "below"); }), IoKind::NotADirectory);
  EXPECT_EQ(files::read_text(dir.path() / "file"), "content");

  // A new version of the file has another identity.
  const std::string before = files::ReadFile(dir.path() / "file").identity();
  put(dir.path() / "file.new", "other");
  std::filesystem::rename(dir.path() / "file.new", dir.path() / "file");
  EXPECT_NE(files::ReadFile(dir.path() / "file").identity(), before);
}

TEST(Files, WritesAndDirectoriesFailByKind) {
  TempDir dir;
  put(dir.path() / "plain", "x");
  EXPECT_EQ(kind_of([&] { files::make_directories(dir.path() / "plain"); }), IoKind::AlreadyExists);
  EXPECT_EQ(kind_of([&] { files::make_directories(dir.path() / "plain" / "a" / "b"); }), IoKind::NotADirectory);
  EXPECT_EQ(kind_of([&] { files::write_file(dir.path() / "plain" / "f", std::vector<std::uint8_t>{1}); }),
            IoKind::NotADirectory);
  std::filesystem::create_directory(dir.path() / "folder");
  EXPECT_EQ(kind_of([&] { files::write_file_atomically(dir.path() / "folder", "x"); }), IoKind::IsADirectory);

  files::make_directories(dir.path() / "a" / "b" / "c");
  files::make_directories(dir.path() / "a" / "b" / "c");  // once more: nothing to do
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b" / "c"));

  // An existing file is left as it is.
  files::create_if_missing(dir.path() / "plain");
  EXPECT_EQ(files::read_text(dir.path() / "plain"), "x");
}

TEST(Files, AtomicWriteReplacesTheLinkedFileAndKeepsItsMode) {
  TempDir dir;
  const auto real = dir.path() / "real.toml";
  const auto link = dir.path() / "link.toml";
  put(real, "old");
  ::chmod(real.c_str(), 0640);
  std::filesystem::create_symlink(real, link);
  files::write_file_atomically(link, "new");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(files::read_text(real), "new");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file stays behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2);

  files::write_file_atomically(dir.path() / "new" / "dir" / "f", "made");
  EXPECT_EQ(files::read_text(dir.path() / "new" / "dir" / "f"), "made");
}

}  // namespace
}  // namespace corvala
