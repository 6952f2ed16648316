// icon_pack: turns a 32 x 32 PNG (rendered from the program's icon at build time) into the
// window icon the program holds, 4,096 bytes of 8-bit RGBA, row-major.
//
//   icon_pack <icon.png> <out.cpp>
#include <spng.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "icon_pack: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: icon_pack <icon.png> <out.cpp>");
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<unsigned char> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (png.empty()) return fail(std::string("cannot read ") + argv[1]);

  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  spng_ihdr ihdr{};
  std::size_t size = 0;
  std::vector<unsigned char> rgba;
  int rc = spng_get_ihdr(ctx, &ihdr);
  if (rc == 0 && (ihdr.width != 32 || ihdr.height != 32)) {
    spng_ctx_free(ctx);
    return fail("the window icon must be 32 x 32");
  }
  if (rc == 0) rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  if (rc == 0) {
    rgba.resize(size);
    rc = spng_decode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  }
  spng_ctx_free(ctx);
  if (rc != 0) return fail(std::string("cannot decode ") + argv[1] + ": " + spng_strerror(rc));

  std::string out =
      "// Written by icon_pack from the program's icon; do not edit.\n"
      "#include <cstddef>\n\n"
      "namespace corvala::shell {\n\n"
      "extern const unsigned char kWindowIcon[4096];\n"
      "const unsigned char kWindowIcon[4096] = {";
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    out += (i % 16 == 0) ? "\n    " : " ";
    out += std::to_string(rgba[i]) + ",";
  }
  out += "\n};\n\n}  // namespace corvala::shell\n";
  std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
  o << out;
  return o ? 0 : fail(std::string("cannot write ") + argv[2]);
}
