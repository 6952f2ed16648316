// The command line: help and version only.
#pragma once

#include <cstdio>
#include <optional>

#include "corvala_version.h"

namespace corvala {

inline constexpr const char* kProgramName = "corvala";
inline constexpr const char* kAbout = "Corvala";

// Parses the arguments. Nothing when none was given (start the program); otherwise the exit
// status after printing help (0), the version (0) or a usage error on `err` (2).
std::optional<int> parse_args(int argc, const char* const* argv, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace corvala
