#include "shell/gui/clipboard_image.h"

#include <gtk/gtk.h>

#include <cstring>

#include "errors/error.h"
#include "image/clipboard.h"
#include "json/json.h"

namespace corvala::shell {

ImageResource rgba_of(GdkPixbuf* pixbuf) {
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                     : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  ImageResource img;
  img.width = gdk_pixbuf_get_width(rgba);
  img.height = gdk_pixbuf_get_height(rgba);
  const std::size_t row = static_cast<std::size_t>(img.width) * 4;
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  img.rgba.resize(row * static_cast<std::size_t>(img.height));
  for (std::size_t y = 0; y < static_cast<std::size_t>(img.height); ++y) {
    std::memcpy(img.rgba.data() + y * row, px + y * stride, row);
  }
  g_object_unref(rgba);
  return img;
}

void paste_clipboard_image(const std::shared_ptr<Call>& call) {
  gtk_clipboard_request_image(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
        std::unique_ptr<std::shared_ptr<Call>> call(static_cast<std::shared_ptr<Call>*>(data));
        if (!pixbuf) {
          (*call)->resolve("null");
          return;
        }
        ImageResource img = rgba_of(pixbuf);
        ClipboardImagePayload payload{std::move(img.rgba), static_cast<std::uint32_t>(img.width),
                                      static_cast<std::uint32_t>(img.height)};
        try {
          (*call)->resolve(Json(cache_clipboard_image(std::move(payload))).dump());
        } catch (const Error& e) {
          (*call)->reject(error_to_json(e));
        }
      },
      new std::shared_ptr<Call>(call));
}

}  // namespace corvala::shell
