/*
 * Answers the command line before the program starts. Only the first argument is looked at; help
 * and version go to `out`, a usage error to `err`, and an empty result tells the caller to go on.
 */
#include "lib/cli.h"

#include <string_view>

namespace corvala {

namespace {
void usage_line(std::FILE* f) { std::fprintf(f, "Usage: %s [OPTIONS]\n", kProgramName); }
}  // namespace

std::optional<int> parse_args(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  // Covers an `argc` of 0 too, so `argv[1]` is read only when it was given.
  if (argc <= 1) return std::nullopt;
  const std::string_view a = argv[1];
  if (a == "-h" || a == "--help") {
    std::fprintf(out, "%s\n\n", kAbout);
    usage_line(out);
    std::fprintf(out,
                 "\nOptions:\n"
                 "  -h, --help     Print help\n"
                 "  -V, --version  Print version\n");
    return 0;
  }
  if (a == "-V" || a == "--version") {
    std::fprintf(out, "%s %s\n", kProgramName, kVersion);
    return 0;
  }
  std::fprintf(err, "error: unexpected argument '%s' found\n\n", argv[1]);
  usage_line(err);
  std::fprintf(err, "\nFor more information, try '--help'.\n");
  return 2;
}

}  // namespace corvala
