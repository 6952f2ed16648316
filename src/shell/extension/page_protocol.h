// What the shell and the page extension say to each other about held replies (docs/ipc.md).
#pragma once

namespace corvala::shell::page_protocol {

// The extension's file, in the directory "web-extensions" beside the program.
inline constexpr const char* kLibrary = "libcorvala_page.so";
// The page's function: __CORVALA_TAKE__(id, resolve, reject).
inline constexpr const char* kTakeFunction = "__CORVALA_TAKE__";
// Extension to view: a held reply's id (a string of 32 hex digits).
inline constexpr const char* kTakeMessage = "corvala-take";
// View to extension: the byte size (uint64) and the sealed file as one descriptor.
inline constexpr const char* kHeldMessage = "corvala-held";
// View to extension: nothing is held under that id for this page.
inline constexpr const char* kMissingMessage = "corvala-missing";

}  // namespace corvala::shell::page_protocol
