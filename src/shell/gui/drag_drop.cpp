// Files dragged onto the window from outside: reported to the page as events instead of being
// handed to the web view (which would try to navigate to them).
#include "shell/gui/shell.h"

namespace corvala::shell {

namespace {

constexpr const char* kEnter = "corvala://drag-enter";
constexpr const char* kOver = "corvala://drag-over";
constexpr const char* kDrop = "corvala://drag-drop";
constexpr const char* kLeave = "corvala://drag-leave";

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag from another program that offers a list of URIs. Drags that start in the page itself
// stay the web view's.
bool offers_files(GdkDragContext* ctx) {
  if (gtk_drag_get_source_widget(ctx)) return false;
  for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list()) return true;
  }
  return false;
}

OJson position(int x, int y) {
  OJson p;
  p["x"] = x;
  p["y"] = y;
  return p;
}

}  // namespace

struct DragHandlers {
  static gboolean motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (!offers_files(ctx)) return FALSE;
    auto& d = self->drag_;
    d.ours = true;
    d.leave_pending = false;
    d.x = x;
    d.y = y;
    if (!d.entered) {
      d.entered = true;
      gtk_drag_get_data(widget, ctx, uri_list(), time);  // "enter" is reported with the paths
    } else {
      OJson payload;
      payload["position"] = position(x, y);
      self->app_.events().emit(kOver, payload.dump());
    }
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
  }

  // GTK sends "drag-leave" just before "drag-drop" too: a leave counts only when no drop follows.
  static void leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (!self->drag_.ours || self->drag_.dropping) return;
    self->drag_.leave_pending = true;
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* s = static_cast<Shell*>(p);
          if (s->drag_.leave_pending) {
            s->drag_ = {};
            s->app_.events().emit(kLeave, "null");
          }
          return G_SOURCE_REMOVE;
        },
        self);
  }

  static gboolean drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (!offers_files(ctx)) return FALSE;
    auto& d = self->drag_;
    d.ours = true;
    d.leave_pending = false;
    d.dropping = true;
    d.x = x;
    d.y = y;
    gtk_drag_get_data(widget, ctx, uri_list(), time);
    return TRUE;
  }

  static void data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint,
                            guint time, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    auto& d = self->drag_;
    if (!d.ours || gtk_drag_get_source_widget(ctx)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    Json paths = Json::array();
    if (gchar** uris = gtk_selection_data_get_uris(sel)) {
      for (gchar** u = uris; *u; ++u) {
        if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
          if (g_utf8_validate(path, -1, nullptr)) paths.push_back(path);
          g_free(path);
        }
      }
      g_strfreev(uris);
    }
    OJson payload;
    payload["paths"] = paths;
    payload["position"] = position(d.x, d.y);
    if (d.dropping) {
      gtk_drag_finish(ctx, TRUE, FALSE, time);
      d = {};
      self->app_.events().emit(kDrop, payload.dump());
    } else {
      self->app_.events().emit(kEnter, payload.dump());
    }
  }
};

void Shell::install_drag_and_drop() {
  GtkWidget* w = GTK_WIDGET(view_);
  g_signal_connect(w, "drag-motion", G_CALLBACK(&DragHandlers::motion), this);
  g_signal_connect(w, "drag-leave", G_CALLBACK(&DragHandlers::leave), this);
  g_signal_connect(w, "drag-drop", G_CALLBACK(&DragHandlers::drop), this);
  g_signal_connect(w, "drag-data-received", G_CALLBACK(&DragHandlers::data_received), this);
}

}  // namespace corvala::shell
