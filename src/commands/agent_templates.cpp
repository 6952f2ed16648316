#include "commands/handlers.h"
#include "errors/error.h"

namespace corvala::commands {

namespace {
[[noreturn]] void not_built(Invocation& inv) {
  throw Error::message("Command " + std::string(inv.command()) + " is not available in this build");
}
}  // namespace

OJson list_all_agent_templates(Invocation& inv) { not_built(inv); }
OJson get_agent_template(Invocation& inv) { not_built(inv); }
OJson add_agent_template(Invocation& inv) { not_built(inv); }
OJson update_agent_template(Invocation& inv) { not_built(inv); }
OJson delete_agent_template(Invocation& inv) { not_built(inv); }

}  // namespace corvala::commands
