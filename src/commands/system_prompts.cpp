#include "commands/handlers.h"
#include "errors/error.h"

namespace corvala::commands {

namespace {
[[noreturn]] void not_built(Invocation& inv) {
  throw Error::message("Command " + std::string(inv.command()) + " is not available in this build");
}
}  // namespace

OJson get_model_system_prompt(Invocation& inv) { not_built(inv); }
OJson set_model_system_prompt(Invocation& inv) { not_built(inv); }
OJson get_session_system_prompt(Invocation& inv) { not_built(inv); }
OJson set_session_system_prompt(Invocation& inv) { not_built(inv); }

}  // namespace corvala::commands
