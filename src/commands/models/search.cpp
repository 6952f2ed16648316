#include "commands/handlers.h"
#include "errors/error.h"

namespace corvala::commands {

namespace {
[[noreturn]] void not_built(Invocation& inv) {
  throw Error::message("Command " + std::string(inv.command()) + " is not available in this build");
}
}  // namespace

OJson search_model(Invocation& inv) { not_built(inv); }

}  // namespace corvala::commands
