// "window": the read-only queries of the main window.
#include "shell/gui/plugins/plugins.h"

namespace corvala::shell {

namespace {

// Answers queries from the live GTK widgets at once, without changing them; unknown commands
// return false.
class WindowPart final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  bool handle(Shell& shell, std::string_view cmd, const Json&, const std::shared_ptr<Call>& call) override {
    GtkWindow* w = shell.window();
    if (cmd == "title") {
      // GTK gives null for a window without a title, which becomes an empty string.
      const char* t = gtk_window_get_title(w);
      call->resolve(json_text(t ? t : ""));
    } else if (cmd == "is_maximized") {
      call->resolve(gtk_window_is_maximized(w) ? "true" : "false");
    } else if (cmd == "is_visible") {
      call->resolve(gtk_widget_get_visible(GTK_WIDGET(w)) ? "true" : "false");
    } else if (cmd == "scale_factor") {
      // The factor is an integer, so its decimal text is already valid JSON.
      call->resolve(std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(w))));
    } else if (cmd == "inner_size") {
      GtkAllocation a;
      // The size is that of the web view, in GTK's logical pixels. Multiplying by the scale factor
      // gives device pixels: 800 by 600 at scale 2 is reported as 1600 by 1200.
      gtk_widget_get_allocation(GTK_WIDGET(shell.view()), &a);
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
      OJson out;
      out["width"] = a.width * scale;
      out["height"] = a.height * scale;
      call->resolve(out.dump());
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> window_part() { return std::make_unique<WindowPart>(); }

}  // namespace corvala::shell
