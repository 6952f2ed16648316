// The four image commands through the real dispatcher.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "errors/error.h"
#include "image/decode_budget.h"
#include "image/formats.h"
#include "image/store.h"
#include "support/harness.h"

namespace fs = std::filesystem;
using namespace corvala;
using corvala::image::Format;
using corvala::image::Image;
using corvala::image::SampleType;
using corvala::testing::TestEnv;

namespace {

// Samples are interleaved, one byte each for U8, so `i % channels` is the channel number. Each
// channel is one flat value: 40, 90, 140 and, with four channels, 190.
Image solid(std::uint32_t w, std::uint32_t h, std::uint8_t channels) {
  Image img(w, h, channels, SampleType::U8);
  for (std::size_t i = 0; i < img.data.size(); ++i) img.data[i] = std::uint8_t(40 + 50 * (i % channels));
  return img;
}

// The extension of `name` picks the encoder, so it must be one the format table knows: both
// lookups are dereferenced unchecked. The temporary stream is destroyed at the end of its
// statement, which closes the file before a command reads it.
fs::path write_image(TestEnv& env, const std::string& name, const Image& img) {
  fs::create_directories(env.home() / "pics");
  const fs::path p = env.home() / "pics" / name;
  const auto f = image::format_from_extension(*file_extension(name));
  const auto bytes = image::encode(*f, img);
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return p;
}

Image decoded(Format f, const Json& base64) {
  auto bytes = base64_decode(base64.get<std::string>());
  EXPECT_TRUE(bytes);
  return image::decode(f, *bytes);
}

// Builds `w * h` opaque red pixels as plain JSON numbers, four per pixel in RGBA order, so 2 × 3
// gives 24 numbers. The result is the complete argument object, with the pixels under `payload`.
Json pixel_payload(std::uint32_t w, std::uint32_t h) {
  Json rgba = Json::array();
  for (std::uint32_t i = 0; i < w * h; ++i) {
    for (int v : {255, 0, 0, 255}) rgba.push_back(v);
  }
  return {{"payload", {{"rgba", rgba}, {"width", w}, {"height", h}}}};
}

}  // namespace

TEST(ImageCommands, PastedImageGetsAReferenceAndAThumbnailUntilStored) {
  TestEnv env;
  auto saved = env.call("save_clipboard_image", pixel_payload(1, 1));
  ASSERT_TRUE(saved.ok) << saved.json;
  const std::string ref = saved.value().get<std::string>();
  // The reference is the 10 characters of `clipboard:` followed by a 36-character UUID. `rfind`
  // with position 0 can match at the start alone, so the next check is a prefix test.
  EXPECT_EQ(ref.size(), 46u);
  EXPECT_EQ(ref.rfind("clipboard:", 0), 0u);

  auto thumb = env.call("get_thumbnail_base64", {{"path", ref}});
  ASSERT_TRUE(thumb.ok) << thumb.json;
  const Json t = thumb.value();
  // The raw text is checked because parsing into `Json` loses the order in which the keys were
  // sent. These 8 characters pin `path` as the first key.
  EXPECT_EQ(thumb.json.substr(0, 8), R"({"path":)");
  EXPECT_EQ(t["path"], ref);
  EXPECT_EQ(t["mime"], "image/png");
  const Image png = decoded(Format::Png, t["base64"]);
  // The 1 × 1 paste is enlarged to fill the 200 × 200 box. It was a single red pixel, so the first
  // pixel of the result must still be pure red.
  EXPECT_EQ(png.width, 200u);
  EXPECT_EQ(png.height, 200u);
  EXPECT_EQ(png.data[0], 255);
  EXPECT_EQ(png.data[1], 0);

  // Thumbnails leave the entry in place; a committed store removes it.
  EXPECT_TRUE(env.call("get_thumbnail_base64", {{"path", ref}}).ok);
  {
    // Storing alone keeps the clipboard entry; `committed()` is the step that drops it. The lookup
    // below therefore has to come after both calls.
    ImageBatch batch;
    batch.store(ref);
    batch.committed();
  }
  auto gone = env.call("get_thumbnail_base64", {{"path", ref}});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.error(), "Not exists");
}

TEST(ImageCommands, SaveClipboardImageChecksItsPayload) {
  TestEnv env;
  Json short_rgba = pixel_payload(2, 3);
  // 2 × 3 pixels need 24 numbers, and removing one leaves 23, so the length no longer matches the
  // declared size.
  short_rgba["payload"]["rgba"].erase(0);
  auto invalid = env.call("save_clipboard_image", short_rgba);
  EXPECT_FALSE(invalid.ok);
  EXPECT_EQ(invalid.error(), "Clipboard image data is invalid");

  // 65536 × 65536 is 2^32, which wraps to 0 in 32-bit arithmetic and would then agree with the
  // empty pixel array. Getting the size message shows that the product is computed wider and
  // judged before the length is compared.
  auto large =
      env.call("save_clipboard_image", {{"payload", {{"rgba", Json::array()}, {"width", 65536}, {"height", 65536}}}});
  EXPECT_EQ(large.error(), "Clipboard image is too large");

  // The pixels belong under `payload`, never at the top level.
  auto flat = env.call("save_clipboard_image", pixel_payload(1, 1)["payload"]);
  EXPECT_FALSE(flat.ok);
  EXPECT_NE(flat.error().find("payload"), std::string::npos) << flat.error();

  auto bad_byte =
      env.call("save_clipboard_image", {{"payload", {{"rgba", {300, 0, 0, 0}}, {"width", 1}, {"height", 1}}}});
  EXPECT_FALSE(bad_byte.ok);
  EXPECT_NE(bad_byte.error().find("invalid value: integer `300`, expected u8"), std::string::npos) << bad_byte.error();
}

TEST(ImageCommands, ThumbnailsOfFilesArePngFittedInto200) {
  TestEnv env;
  // The longer side decides the scale: 400 to 200 is one half, so 100 becomes 50. The JPEG source
  // also shows that a thumbnail comes out as PNG whatever the file was.
  const auto jpg = write_image(env, "wide.jpg", solid(400, 100, 3));
  auto r = env.call("get_thumbnail_base64", {{"path", jpg.string()}});
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.value()["path"], jpg.string());
  EXPECT_EQ(r.value()["mime"], "image/png");
  const Image t = decoded(Format::Png, r.value()["base64"]);
  EXPECT_EQ(t.width, 200u);
  EXPECT_EQ(t.height, 50u);

  const auto small = write_image(env, "small.bmp", solid(50, 50, 3));
  const Image s = decoded(Format::Png, env.call("get_thumbnail_base64", {{"path", small.string()}}).value()["base64"]);
  EXPECT_EQ(s.width, 200u);
  EXPECT_EQ(s.height, 200u);

  // Three failures stay distinct: a known extension with no file gives `NotFound`, an existing
  // file with an unknown extension is `Unsupported`, and a clipboard key that is not cached gives
  // `Not exists`.
  EXPECT_EQ(env.call("get_thumbnail_base64", {{"path", (env.home() / "nope.png").string()}}).error(), "NotFound");
  std::ofstream(env.home() / "notes.txt") << "text";
  auto txt = env.call("get_thumbnail_base64", {{"path", (env.home() / "notes.txt").string()}});
  EXPECT_FALSE(txt.ok);
  EXPECT_NE(txt.error().find("Unsupported"), std::string::npos) << txt.error();
  EXPECT_EQ(env.call("get_thumbnail_base64", {{"path", "clipboard:unknown"}}).error(), "Not exists");
}

TEST(ImageCommands, CompressedImagesKeepTheirFormat) {
  TestEnv env;
  // This command fits into 1024 × 1024 and re-encodes in the source format. The scale is 1024 /
  // 2000 = 0.512, so the height becomes 512.
  const auto webp = write_image(env, "big.webp", solid(2000, 1000, 3));
  auto r = env.call("get_compressed_image_base64", {{"path", webp.string()}});
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.value()["mime"], "image/webp");
  const Image w = decoded(Format::WebP, r.value()["base64"]);
  EXPECT_EQ(w.width, 1024u);
  EXPECT_EQ(w.height, 512u);

  // No format: null MIME and empty Base64 without looking at the file.
  for (const std::string& path :
       {(env.home() / "missing.txt").string(), std::string("clipboard:abc"), std::string("noext")}) {
    auto none = env.call("get_compressed_image_base64", {{"path", path}});
    ASSERT_TRUE(none.ok) << path;
    // The text is compared, not the parsed value, so the key order, the `null` and the empty
    // string are all pinned.
    EXPECT_EQ(none.json, OJson({{"path", path}, {"mime", nullptr}, {"base64", ""}}).dump());
  }
  EXPECT_EQ(env.call("get_compressed_image_base64", {{"path", (env.home() / "missing.png").string()}}).error(),
            "NotFound");

  // ICO holds at most 256 pixels per side, DDS cannot be encoded.
  const auto ico = write_image(env, "icon.ico", solid(32, 32, 4));
  // The 32 × 32 icon is first enlarged to the 1024 box, which puts it over the ICO limit, so the
  // failure arises in encoding and not in reading the file.
  auto ico_r = env.call("get_compressed_image_base64", {{"path", ico.string()}});
  EXPECT_FALSE(ico_r.ok);
  EXPECT_NE(ico_r.error().find("Encoding(Ico"), std::string::npos) << ico_r.error();
}

TEST(ImageCommands, ImagesOfAChatComeInRowOrderAsThumbnails) {
  TestEnv env;
  const auto src = write_image(env, "p.png", solid(300, 600, 4));
  std::string a, b;
  {
    ImageBatch batch;
    a = batch.store(src.string());
    b = batch.store(src.string());
  }
  std::int64_t chat = 0;
  {
    auto c = env.conn();
    c->prepare("INSERT INTO sessions (profile_id, current_model) VALUES (0, 'm')").run();
    // Each row id must be read straight after its own insert, since the next insert on this
    // connection replaces it. The chat needs the session's id and the images need the chat's.
    const auto session = c->last_insert_rowid();
    c->prepare("INSERT INTO chats (session_id, content) VALUES (?1, 'x')").bind(1, session).run();
    chat = c->last_insert_rowid();
    c->prepare("INSERT INTO prompt_images (chat_id, origin, path) VALUES (?1, 'Clipboard', ?2)")
        .bind(1, chat)
        .bind(2, a)
        .run();
    c->prepare("INSERT INTO prompt_images (chat_id, origin, path) VALUES (?1, NULL, ?2)")
        .bind(1, chat)
        .bind(2, b)
        .run();
  }
  auto r = env.call("get_images_by_chat_id", {{"chatId", chat}});
  ASSERT_TRUE(r.ok) << r.json;
  // `OJson` keeps the keys in the order of the text, which the key list below compares.
  const OJson list = OJson::parse(r.json);
  ASSERT_EQ(list.size(), 2u);
  std::vector<std::string> keys;
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "origin", "base64", "mime"}));
  EXPECT_LT(list[0]["id"].get<std::int64_t>(), list[1]["id"].get<std::int64_t>());
  EXPECT_EQ(list[0]["origin"], "Clipboard");
  EXPECT_TRUE(list[1]["origin"].is_null());
  EXPECT_EQ(list[1]["mime"], "image/png");
  // 300 × 600 is limited by its height: 200 / 600 gives one third, hence 100 × 200.
  const Image t = decoded(Format::Png, Json(list[1]["base64"].get<std::string>()));
  EXPECT_EQ(t.width, 100u);
  EXPECT_EQ(t.height, 200u);

  EXPECT_EQ(env.call("get_images_by_chat_id", {{"chatId", 999999}}).json, "[]");
  // With the file of one row gone the whole call fails; it does not return a shorter list. An
  // unknown chat, by contrast, is an empty list and no error.
  fs::remove(*stored_image_path(a));
  EXPECT_EQ(env.call("get_images_by_chat_id", {{"chatId", chat}}).error(), "NotFound");
}

TEST(ImageCommands, HostileSourcesFailAtOnceWithoutBeingReadPastTheirBounds) {
  TestEnv env;
  const fs::path dir = env.home() / "hostile";
  fs::create_directories(dir);
  // A link to an endless device, a FIFO that nobody writes, a directory.
  fs::create_symlink("/dev/zero", dir / "zero.png");
  // Opening a FIFO for reading normally blocks until a writer appears, and reads of `/dev/zero`
  // never reach an end. A command that opened or read these like ordinary files would hang the
  // test.
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.png");
  // A file past the size an image may have (sparse: nothing needs to be written).
  {
    std::ofstream(dir / "huge.png", std::ios::binary).put('\0');
    // `resize_file` needs an existing file, hence the single byte written first. The length ends
    // one byte above the limit, the smallest size that must be refused.
    fs::resize_file(dir / "huge.png", image::kMaxImageFileBytes + 1);
  }
  // 38 bytes of QOI that declare 11000 × 11000 pixels (484 MB decoded).
  {
    std::string qoi = "qoif";
    for (std::uint32_t v : {11000u, 11000u}) {
      for (int s = 24; s >= 0; s -= 8) qoi.push_back(char(v >> s));
    }
    // After the magic and the two sizes come 2 header bytes, 16 run codes of 62 pixels each and
    // the 8-byte end marker. That covers 992 of 121 million pixels. The declared 484,000,000 bytes
    // are below 512 MiB, so the refusal has to come from comparing the data with the declared
    // size. The explicit lengths keep the zero bytes in the strings.
    qoi += std::string("\x04\x00", 2) + std::string(16, '\xFD') + std::string(7, '\0') + "\x01";
    ASSERT_EQ(qoi.size(), 38u);
    std::ofstream(dir / "bomb.qoi", std::ios::binary) << qoi;
  }
  const std::pair<const char*, std::string> cases[] = {
      {"zero.png", "InvalidInput"},
      {"pipe.png", "InvalidInput"},
      {"folder.png", "IsADirectory"},
      {"huge.png", "Limits(\"the file is larger than the 67108864 bytes an image may have\")"},
      {"bomb.qoi", "Decoding(Qoi, \"image data too short for its declared size\")"},
  };
  for (const auto& [name, text] : cases) {
    const std::string path = (dir / name).string();
    // Both commands and the direct store below must give the same exact text for a file.
    for (const char* command : {"get_thumbnail_base64", "get_compressed_image_base64"}) {
      SCOPED_TRACE(std::string(command) + " " + name);
      auto r = env.call(command, {{"path", path}});
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error(), text);
    }
    SCOPED_TRACE(std::string("stored ") + name);
    ImageBatch batch;
    try {
      batch.store(path);
      ADD_FAILURE() << "stored";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), text);
    }
  }
  // Failed decodes must give back whatever they reserved; a leftover would shrink the budget for
  // later decodes in the process.
  EXPECT_EQ(image::reserved_decode_bytes(), 0u);
}
