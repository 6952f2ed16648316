#include "shell/gui/clipboard_image.h"

#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <vector>

#include "errors/error.h"
#include "image/clipboard.h"
#include "json/json.h"

namespace corvala::shell {

// One pass over the rows, adding an opaque alpha to RGB: a 4K screenshot costs milliseconds,
// where a pixbuf with alpha added and then copied costs hundreds.
ImageResource rgba_of(GdkPixbuf* pixbuf) {
  ImageResource img;
  img.width = gdk_pixbuf_get_width(pixbuf);
  img.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const auto width = static_cast<std::size_t>(img.width);
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
  img.rgba.resize(width * 4 * static_cast<std::size_t>(img.height));
  unsigned char* out = img.rgba.data();
  for (std::size_t y = 0; y < static_cast<std::size_t>(img.height); ++y) {
    const guchar* row = px + y * stride;
    if (channels == 4) {
      std::memcpy(out, row, width * 4);
      out += width * 4;
      continue;
    }
    for (std::size_t x = 0; x < width; ++x, row += channels, out += 4) {
      out[0] = row[0];
      out[1] = row[1];
      out[2] = row[2];
      out[3] = 255;
    }
  }
  return img;
}

namespace {

std::string json_text(const std::string& s) { return Json(s).dump(); }

// PNG when offered (what screenshot tools put there), else the first image type the clipboard
// offers; nothing when it offers none.
GdkAtom image_target(GdkAtom* targets, gint count) {
  GdkAtom other = GDK_NONE;
  for (gint i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(targets[i]);
    const std::string type = name ? name : "";
    g_free(name);
    if (type == "image/png") return targets[i];
    if (other == GDK_NONE && type.rfind("image/", 0) == 0) other = targets[i];
  }
  return other;
}

struct Paste {
  App* app;
  std::shared_ptr<Call> call;
  GdkAtom target = GDK_NONE;
};

// On a worker: decode, convert, cache.
void cache_image_bytes(const std::vector<guchar>& bytes, const std::shared_ptr<Call>& call) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    call->reject(json_text(error ? error->message : "Failed to read clipboard image"));
    if (error) g_error_free(error);
    g_object_unref(loader);
    return;
  }
  ImageResource img = rgba_of(pixbuf);
  g_object_unref(loader);
  ClipboardImagePayload payload{std::move(img.rgba), static_cast<std::uint32_t>(img.width),
                                static_cast<std::uint32_t>(img.height)};
  try {
    call->resolve(Json(cache_clipboard_image(std::move(payload))).dump());
  } catch (const Error& e) {
    call->reject(error_to_json(e));
  }
}

// Asks for the chosen target's bytes; decoding goes to a worker.
gboolean request_image_bytes(gpointer data) {
  auto* paste = static_cast<Paste*>(data);
  gtk_clipboard_request_contents(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), paste->target,
      [](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
        std::unique_ptr<Paste> paste(static_cast<Paste*>(data));
        const gint length = selection ? gtk_selection_data_get_length(selection) : -1;
        if (length <= 0) {
          paste->call->resolve("null");
          return;
        }
        const guchar* bytes = gtk_selection_data_get_data(selection);
        auto image = std::make_shared<std::vector<guchar>>(bytes, bytes + length);
        paste->app->tasks().submit([image, call = paste->call] { cache_image_bytes(*image, call); });
      },
      paste);
  return G_SOURCE_REMOVE;
}

}  // namespace

void paste_clipboard_image(App& app, const std::shared_ptr<Call>& call) {
  gtk_clipboard_request_targets(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, GdkAtom* targets, gint count, gpointer data) {
        std::unique_ptr<Paste> paste(static_cast<Paste*>(data));
        paste->target = targets ? image_target(targets, count) : GDK_NONE;
        if (paste->target == GDK_NONE) {
          paste->call->resolve("null");
          return;
        }
        // Not from inside this callback: GTK 3 garbles or loses a large transfer that starts
        // while the previous retrieval is still being finished (truncated data, or none).
        g_idle_add(request_image_bytes, paste.release());
      },
      new Paste{&app, call});
}

}  // namespace corvala::shell
