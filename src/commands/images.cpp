#include "commands/handlers.h"
#include "errors/error.h"

namespace corvala::commands {

namespace {
[[noreturn]] void not_built(Invocation& inv) {
  throw Error::message("Command " + std::string(inv.command()) + " is not available in this build");
}
}  // namespace

OJson get_images_by_chat_id(Invocation& inv) { not_built(inv); }
OJson get_thumbnail_base64(Invocation& inv) { not_built(inv); }
OJson get_compressed_image_base64(Invocation& inv) { not_built(inv); }
OJson save_clipboard_image(Invocation& inv) { not_built(inv); }

}  // namespace corvala::commands
