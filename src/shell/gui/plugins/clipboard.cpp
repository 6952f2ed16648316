// "clipboard-manager": reading an image from the clipboard into a handle the page holds.
#include "shell/gui/clipboard_image.h"
#include "shell/gui/plugins/plugins.h"

namespace corvala::shell {

namespace {

// Takes two commands and turns down the rest by returning false. "paste_image" goes to
// paste_clipboard_image; "read_image" asks GTK for the picture and answers later, from the main
// loop.
class ClipboardPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }
  bool handle(Shell& shell, std::string_view cmd, const Json&, const std::shared_ptr<Call>& call) override {
    if (cmd == "paste_image") {
      paste_clipboard_image(shell.app(), call);
      return true;
    }
    if (cmd != "read_image") return false;
    // The request outlives this function, so the shell pointer and a share of the call travel on
    // the heap. The callback's unique_ptr frees them with or without a picture.
    struct Pending {
      Shell* shell;
      std::shared_ptr<Call> call;
    };
    gtk_clipboard_request_image(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          if (!pixbuf) {
            p->call->reject(json_text(
                "The clipboard contents were not available in the requested format or the clipboard is empty."));
            return;
          }
          auto img = std::make_shared<ImageResource>(rgba_of(pixbuf));
          // The page gets only the resource number, which the image part's "size" and "rgba"
          // accept as "rid".
          p->call->resolve(Json(p->shell->add_resource(std::move(img))).dump());
        },
        new Pending{&shell, call});
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> clipboard_plugin() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace corvala::shell
