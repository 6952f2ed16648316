/*
 * Gives the page a chat's images, two base64 forms of an image named by path, and a store for
 * clipboard pictures, by passing the arguments to the image functions.
 */
#include "utils/images.h"
#include "app_state/app_state.h"
#include "commands/handlers.h"
#include "image/clipboard.h"
#include "image/store.h"

namespace corvala::commands {

OJson get_images_by_chat_id(Invocation& inv) {
  const std::int64_t chat_id = inv.integer("chatId");
  const auto images = load_prompt_images(*inv.state().pool, chat_id, ImageBox{200, 200});
  OJson out = OJson::array();
  for (const auto& img : images) out.push_back(img.to_json());
  return out;
}

OJson get_thumbnail_base64(Invocation& inv) { return thumbnail_base64(inv.text("path")).to_json(); }

OJson get_compressed_image_base64(Invocation& inv) { return compressed_image_base64(inv.text("path")).to_json(); }

OJson save_clipboard_image(Invocation& inv) {
  // A payload of the wrong shape ends here as an ArgError, so nothing is cached.
  ClipboardImagePayload payload = inv.record("payload", read_clipboard_payload);
  return OJson(cache_clipboard_image(std::move(payload)));
}

}  // namespace corvala::commands
