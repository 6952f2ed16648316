#include "commands/handlers.h"
#include "errors/error.h"

namespace corvala::commands {

namespace {
[[noreturn]] void not_built(Invocation& inv) {
  throw Error::message("Command " + std::string(inv.command()) + " is not available in this build");
}
}  // namespace

OJson list_local_models(Invocation& inv) { not_built(inv); }
OJson get_model(Invocation& inv) { not_built(inv); }
OJson list_running_models(Invocation& inv) { not_built(inv); }
OJson pull_model(Invocation& inv) { not_built(inv); }
OJson copy_model(Invocation& inv) { not_built(inv); }
OJson delete_model(Invocation& inv) { not_built(inv); }
OJson get_default_model(Invocation& inv) { not_built(inv); }
OJson set_default_model(Invocation& inv) { not_built(inv); }

}  // namespace corvala::commands
