// UUID version 7 texts: a 48-bit Unix millisecond time stamp and 74 random bits.
#pragma once

#include <cstdint>
#include <string>

namespace corvala {

// The canonical text (36 characters, lower-case hexadecimal, groups 8-4-4-4-12) of a new
// UUID version 7 made from the current time and the system's random source.
std::string new_uuid_v7();
// The same for a given Unix time in milliseconds.
std::string uuid_v7_at(std::uint64_t unix_ms);

}  // namespace corvala
