#include "commands/handlers.h"
#include "errors/error.h"

namespace corvala::commands {

namespace {
[[noreturn]] void not_built(Invocation& inv) {
  throw Error::message("Command " + std::string(inv.command()) + " is not available in this build");
}
}  // namespace

OJson get_session_agents(Invocation& inv) { not_built(inv); }
OJson get_session_agent(Invocation& inv) { not_built(inv); }
OJson get_global_session_agent(Invocation& inv) { not_built(inv); }
OJson add_session_agent(Invocation& inv) { not_built(inv); }
OJson update_session_agent(Invocation& inv) { not_built(inv); }
OJson delete_session_agent(Invocation& inv) { not_built(inv); }
OJson list_all_agents(Invocation& inv) { not_built(inv); }

}  // namespace corvala::commands
