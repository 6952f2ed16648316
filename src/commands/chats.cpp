#include "commands/handlers.h"
#include "errors/error.h"

namespace corvala::commands {

namespace {
[[noreturn]] void not_built(Invocation& inv) {
  throw Error::message("Command " + std::string(inv.command()) + " is not available in this build");
}
}  // namespace

OJson submit_user_prompt(Invocation& inv) { not_built(inv); }
OJson regenerate_response(Invocation& inv) { not_built(inv); }
OJson get_current_branch(Invocation& inv) { not_built(inv); }
OJson switch_branch(Invocation& inv) { not_built(inv); }

}  // namespace corvala::commands
