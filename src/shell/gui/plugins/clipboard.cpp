// "clipboard-manager": reading an image from the clipboard into a handle the page holds.
#include <cstring>

#include "shell/gui/plugins/plugins.h"

namespace corvala::shell {

namespace {

class ClipboardPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }
  bool handle(Shell& shell, std::string_view cmd, const Json&, const std::shared_ptr<Call>& call) override {
    if (cmd != "read_image") return false;
    struct Pending {
      Shell* shell;
      std::shared_ptr<Call> call;
    };
    gtk_clipboard_request_image(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          if (!pixbuf) {
            p->call->reject(json_text("The clipboard contents were not available in the requested format or the clipboard is empty."));
            return;
          }
          GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                             : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
          auto img = std::make_shared<ImageResource>();
          img->width = gdk_pixbuf_get_width(rgba);
          img->height = gdk_pixbuf_get_height(rgba);
          const int stride = gdk_pixbuf_get_rowstride(rgba);
          const guchar* px = gdk_pixbuf_read_pixels(rgba);
          img->rgba.resize(static_cast<std::size_t>(img->width) * img->height * 4);
          for (int y = 0; y < img->height; ++y) {
            std::memcpy(img->rgba.data() + static_cast<std::size_t>(y) * img->width * 4, px + static_cast<std::size_t>(y) * stride,
                        static_cast<std::size_t>(img->width) * 4);
          }
          g_object_unref(rgba);
          p->call->resolve(Json(p->shell->add_resource(std::move(img))).dump());
        },
        new Pending{&shell, call});
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> clipboard_plugin() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace corvala::shell
