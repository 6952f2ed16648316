/*
 * Reads the Netpbm formats P1 to P7 and writes P5, P6 or P7. A cursor walks the text header, and
 * the same cursor then reads samples stored as text or marks where the binary data begins. Samples
 * are stretched from the range of the file to the full 8 or 16 bits, while bitmaps become 0 or
 * 255. The writer needs no scaling, because its maximum value is always the full range.
 */
#include <cctype>
#include <string>

#include "image/codecs/codecs.h"

namespace corvala::image::codec {

namespace {

// Reads text tokens from the input. pos never passes the end, so the size checks later can
// subtract it.
struct Cursor {
  Bytes in;
  std::size_t pos = 0;

  // A comment is skipped up to its newline, which the next round takes as white space, so several
  // comments in a row also work.
  void skip_space_and_comments() {
    while (pos < in.size()) {
      if (std::isspace(in[pos])) {
        ++pos;
      } else if (in[pos] == '#') {
        while (pos < in.size() && in[pos] != '\n') ++pos;
      } else {
        break;
      }
    }
  }
  // The range is tested after each digit, so v stays far from overflowing 64 bits, and callers can
  // narrow the result to 32. The first character after the digits is left unread.
  std::uint64_t number() {
    skip_space_and_comments();
    if (pos >= in.size() || !std::isdigit(in[pos])) decoding_failed("Pnm", "expected a number in the header");
    std::uint64_t v = 0;
    while (pos < in.size() && std::isdigit(in[pos])) {
      v = v * 10 + (in[pos++] - '0');
      if (v > 0xFFFFFFFFull) decoding_failed("Pnm", "number out of range in the header");
    }
    return v;
  }
  // Empty only at the end of the input, which the PAM loop uses to detect a missing ENDHDR.
  std::string word() {
    skip_space_and_comments();
    std::string w;
    while (pos < in.size() && !std::isspace(in[pos])) w.push_back(char(in[pos++]));
    return w;
  }
};

// Scales a sample of range 0..maxval to the full range of the output type.
std::uint32_t scale(std::uint32_t v, std::uint32_t maxval, bool deep) {
  if (v > maxval) decoding_failed("Pnm", "sample above the maximum value");
  const std::uint32_t full = deep ? 65535 : 255;
  if (maxval == full) return v;
  // Rounds to the nearest value: 7 of 15 in 8 bits gives (7 * 255 + 7) / 15 = 119.
  return std::uint32_t((std::uint64_t(v) * full + maxval / 2) / maxval);
}

}  // namespace

Image decode_pnm(Bytes in) {
  if (in.size() < 2 || in[0] != 'P' || in[1] < '1' || in[1] > '7') decoding_failed("Pnm", "not a PNM file");
  const char kind = char(in[1]);
  Cursor c{in, 2};
  std::uint64_t w = 0, h = 0, maxval = 1, depth = 1;
  std::string tupltype;
  if (kind == '7') {
    // PAM header lines may come in any order, so each required one is tracked until ENDHDR. A
    // repeated line replaces the earlier value.
    bool have_w = false, have_h = false, have_depth = false, have_max = false;
    for (;;) {
      const std::string key = c.word();
      if (key.empty()) decoding_failed("Pnm", "unterminated PAM header");
      if (key == "ENDHDR") break;
      if (key == "WIDTH")
        w = c.number(), have_w = true;
      else if (key == "HEIGHT")
        h = c.number(), have_h = true;
      else if (key == "DEPTH")
        depth = c.number(), have_depth = true;
      else if (key == "MAXVAL")
        maxval = c.number(), have_max = true;
      else if (key == "TUPLTYPE")
        tupltype = c.word();
      else
        decoding_failed("Pnm", "unknown PAM header line");
    }
    if (!have_w || !have_h || !have_depth || !have_max) decoding_failed("Pnm", "incomplete PAM header");
    if (depth < 1 || depth > 4) decoding_failed("Pnm", "unsupported PAM depth");
    // Takes just the newline that ends the header; what follows is pixel data.
    if (c.pos < in.size() && in[c.pos] == '\n') ++c.pos;
  } else {
    w = c.number();
    h = c.number();
    // Plain and packed bitmaps have no maximum value in the header, so it stays at 1.
    if (kind != '1' && kind != '4') maxval = c.number();
    depth = (kind == '3' || kind == '6') ? 3 : 1;
    if (c.pos >= in.size() || !std::isspace(in[c.pos])) decoding_failed("Pnm", "missing white space after the header");
    // Exactly one white space byte is skipped, because in the binary formats the next byte is a
    // sample and may itself look like a space.
    ++c.pos;
  }
  if (maxval < 1 || maxval > 65535) decoding_failed("Pnm", "maximum value out of range");
  const bool bitmap = kind == '1' || kind == '4' || tupltype == "BLACKANDWHITE" || tupltype == "BLACKANDWHITE_ALPHA";
  const bool deep = maxval > 255;
  check_decoded_size(w, h, unsigned(depth), deep ? 2 : 1);
  Image img(std::uint32_t(w), std::uint32_t(h), std::uint8_t(depth), deep ? SampleType::U16 : SampleType::U8);
  const std::size_t n = img.sample_count();
  // Stores a sample in the width chosen for the image; i counts samples, not pixels.
  auto put = [&](std::size_t i, std::uint32_t v) {
    if (deep)
      img.samples<std::uint16_t>()[i] = std::uint16_t(v);
    else
      img.data[i] = std::uint8_t(v);
  };
  if (kind == '1' || kind == '2' || kind == '3') {
    for (std::size_t i = 0; i < n; ++i) {
      if (kind == '1') {
        // Digits of a plain bitmap need no space between them, so one character is read at a time:
        // "0110" is four samples.
        c.skip_space_and_comments();
        if (c.pos >= in.size() || (in[c.pos] != '0' && in[c.pos] != '1')) decoding_failed("Pnm", "bad bitmap sample");
        put(i, in[c.pos++] == '1' ? 0 : 255);  // 1 is black
      } else {
        put(i, scale(std::uint32_t(c.number()), std::uint32_t(maxval), deep));
      }
    }
  } else if (kind == '4') {
    // Each row is padded to whole bytes: 10 pixels take 2.
    const std::size_t row = (std::size_t(w) + 7) / 8;
    if (in.size() - c.pos < row * h) decoding_failed("Pnm", "image data too short");
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        // The leftmost pixel is in the highest bit.
        const bool black = (in[c.pos + y * row + x / 8] >> (7 - x % 8)) & 1;
        put(std::size_t(y) * w + x, black ? 0 : 255);
      }
    }
  } else {
    const unsigned bytes = maxval > 255 ? 2 : 1;
    // Dividing the remaining bytes avoids an overflow in n * bytes.
    if ((in.size() - c.pos) / bytes < n) decoding_failed("Pnm", "image data too short");
    const std::uint8_t* p = in.data() + c.pos;
    for (std::size_t i = 0; i < n; ++i) {
      // Two-byte samples are stored high byte first.
      const std::uint32_t v = bytes == 2 ? (std::uint32_t(p[2 * i]) << 8) | p[2 * i + 1] : p[i];
      if (bitmap)
        put(i, v ? 255 : 0);  // PAM black-and-white: 1 is white
      else
        put(i, scale(v, std::uint32_t(maxval), deep));
    }
  }
  return img;
}

// Grey as P5, RGB as P6, images with alpha as P7 (PAM); 16-bit samples kept.
Out encode_pnm(const Image& src) {
  // Float samples become 16-bit, since the formats written here hold only integers.
  const SampleType type = src.type == SampleType::U8 ? SampleType::U8 : SampleType::U16;
  const Image img = convert(src, src.channels, type);
  const bool deep = type == SampleType::U16;
  const unsigned maxval = deep ? 65535 : 255;
  std::string header;
  // P5 and P6 have no place for alpha, so two and four channels go to the PAM branch.
  if (img.channels == 1 || img.channels == 3) {
    header = std::string(img.channels == 1 ? "P5" : "P6") + "\n" + std::to_string(img.width) + " " +
             std::to_string(img.height) + "\n" + std::to_string(maxval) + "\n";
  } else {
    header = "P7\nWIDTH " + std::to_string(img.width) + "\nHEIGHT " + std::to_string(img.height) + "\nDEPTH " +
             std::to_string(img.channels) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " +
             (img.channels == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") + "\nENDHDR\n";
  }
  Out o(header.begin(), header.end());
  if (!deep) {
    o.insert(o.end(), img.data.begin(), img.data.end());
  } else {
    const std::size_t n = img.sample_count();
    o.reserve(o.size() + n * 2);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint16_t v = img.samples<std::uint16_t>()[i];
      // Written high byte first whatever the byte order in memory, to match the reading side.
      o.push_back(std::uint8_t(v >> 8));
      o.push_back(std::uint8_t(v));
    }
  }
  return o;
}

}  // namespace corvala::image::codec
