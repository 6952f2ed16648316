#include "commands/handlers.h"
#include "errors/error.h"

namespace corvala::commands {

namespace {
[[noreturn]] void not_built(Invocation& inv) {
  throw Error::message("Command " + std::string(inv.command()) + " is not available in this build");
}
}  // namespace

OJson list_sessions(Invocation& inv) { not_built(inv); }
OJson get_session(Invocation& inv) { not_built(inv); }
OJson create_session(Invocation& inv) { not_built(inv); }
OJson rename_session(Invocation& inv) { not_built(inv); }
OJson set_session_model(Invocation& inv) { not_built(inv); }
OJson delete_session(Invocation& inv) { not_built(inv); }
OJson generate_session_title(Invocation& inv) { not_built(inv); }

}  // namespace corvala::commands
