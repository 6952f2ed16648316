// The shell's built-in parts and the five plug-ins the program registers.
#include <sys/utsname.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors/error.h"
#include "shell/gui/clipboard_image.h"
#include "shell/gui/page_scripts.h"
#include "shell/gui/shell.h"
#include "shell/permissions.h"

namespace corvala::shell {

namespace {

// Builds the error without throwing it, so that callers write the throw themselves. A missing
// "rid" for "size" reads: invalid args `rid` for command `size`: command size missing required key
// rid.
std::runtime_error arg_error(std::string_view command, const char* key, const std::string& reason) {
  return std::runtime_error("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                            "`: " + reason);
}

// Arguments that are not an object at all, such as null, are reported like a missing key. The
// result refers into args and must not outlive it.
const Json& arg(const Json& args, std::string_view command, const char* key) {
  if (!args.is_object() || !args.contains(key)) throw arg_error(command, key, "command " + std::string(command) + " missing required key " + key);
  return args[key];
}

std::uint64_t arg_u64(const Json& args, std::string_view command, const char* key) {
  const Json& v = arg(args, command, key);
  // A non-negative number may be stored as signed or unsigned, so both kinds are accepted. -1, 1.5
  // and the string "7" are refused rather than converted.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    throw arg_error(command, key, invalid_type(v, "u64"));
  }
  return v.get<std::uint64_t>();
}

// No conversion takes place: the number 5 is an error, while an empty string passes.
std::string arg_text(const Json& args, std::string_view command, const char* key) {
  const Json& v = arg(args, command, key);
  if (!v.is_string()) throw arg_error(command, key, invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Calls are settled with JSON text, so a plain string must be quoted and escaped first: say "hi"
// becomes "say \"hi\"".
std::string json_text(const std::string& s) { return Json(s).dump(); }

// A name of the wrong type fails with the argument error, a string that is no valid event name
// with the fixed kInvalidEventName text.
std::string event_arg(const Json& args, std::string_view command) {
  std::string event = arg_text(args, command, "event");
  if (!valid_event_name(event)) throw std::runtime_error(std::string(kInvalidEventName));
  return event;
}

// ---- app ----
class AppPart final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  // Like the other handle methods here, returns false for a command it does not know and leaves
  // the call unsettled; true means that the call has been settled or will be.
  bool handle(Shell& shell, std::string_view cmd, const Json&, const std::shared_ptr<Call>& call) override {
    const auto& ctx = shell.context();
    if (cmd == "name") {
      call->resolve(json_text(ctx.package.name));
    } else if (cmd == "version") {
      call->resolve(json_text(ctx.package.version));
    } else if (cmd == "identifier") {
      call->resolve(json_text(ctx.identifier));
    } else if (cmd == "shell_version") {
      // These functions report the WebKitGTK library loaded at run time, which can be newer than
      // the headers used for the build. Parts 2, 44 and 1 give "2.44.1".
      call->resolve(json_text(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                              "." + std::to_string(webkit_get_micro_version())));
    } else {
      return false;
    }
    return true;
  }
};

// ---- event ----
class EventPart final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }
  bool handle(Shell& shell, std::string_view cmd, const Json& args, const std::shared_ptr<Call>& call) override {
    if (cmd == "listen") {
      const std::string event = event_arg(args, cmd);
      // Both arguments are read before the listener is added, so a bad handler id throws without
      // leaving a registration behind. The id is the page's own, and the reply echoes it.
      const std::uint64_t handler = arg_u64(args, cmd, "handler");
      shell.add_page_listener(handler, event);
      call->resolve(Json(handler).dump());
    } else if (cmd == "unlisten") {
      // Called only for its check: the event must be a string, but the listener is removed by id
      // alone.
      arg_text(args, cmd, "event");
      shell.remove_page_listener(arg_u64(args, cmd, "eventId"));
      call->resolve("null");
    } else if (cmd == "emit" || cmd == "emit_to") {
      // emit_to does the same as emit; a target among the arguments is not read.
      const std::string event = event_arg(args, cmd);
      // event_arg has already thrown if args is not an object, so args can be searched here. The
      // payload travels on as JSON text, and a missing one becomes null.
      const std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
      // The listeners of the back end (cancel events) and of the page all hear it.
      shell.app().events().emit(event, payload);
      call->resolve("null");
    } else {
      return false;
    }
    return true;
  }
};

// ---- image handles ----
class ImagePart final : public Plugin {
 public:
  std::string_view name() const override { return "image"; }
  bool handle(Shell& shell, std::string_view cmd, const Json& args, const std::shared_ptr<Call>& call) override {
    // The command is tested before "rid" is read, so an unknown command yields false and not an
    // argument error.
    if (cmd != "size" && cmd != "rgba") return false;
    const auto img = shell.resource(arg_u64(args, cmd, "rid"));
    if (!img) {
      call->reject(json_text("resource id " + std::to_string(arg_u64(args, cmd, "rid")) + " is invalid"));
      return true;
    }
    if (cmd == "size") {
      OJson out;
      out["width"] = img->width;
      out["height"] = img->height;
      call->resolve(out.dump());
    } else {
      std::string out;
      // A byte takes at most three digits and a comma, and the brackets add two, so the string
      // never has to grow. Two white opaque pixels are 8 bytes: 34 characters are reserved and 33
      // used.
      out.reserve(img->rgba.size() * 4 + 2);
      out.push_back('[');
      // The longest text is "255" with its terminator, four bytes, so snprintf never truncates and
      // n is the exact length.
      char buf[8];
      for (std::size_t i = 0; i < img->rgba.size(); ++i) {
        if (i) out.push_back(',');
        const int n = std::snprintf(buf, sizeof buf, "%u", img->rgba[i]);
        out.append(buf, static_cast<std::size_t>(n));
      }
      out.push_back(']');
      call->resolve(std::move(out));
    }
    return true;
  }
};

class ResourcesPart final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(Shell& shell, std::string_view cmd, const Json& args, const std::shared_ptr<Call>& call) override {
    if (cmd != "close") return false;
    // Whether the id was known is not reported: the page gets null as long as "rid" is a valid
    // number.
    shell.close_resource(arg_u64(args, cmd, "rid"));
    call->resolve("null");
    return true;
  }
};

// ---- window: the read-only queries ----
class WindowPart final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  bool handle(Shell& shell, std::string_view cmd, const Json&, const std::shared_ptr<Call>& call) override {
    GtkWindow* w = shell.window();
    if (cmd == "title") {
      const char* t = gtk_window_get_title(w);
      // GTK returns null for a window without a title, and a std::string must not be built from
      // null.
      call->resolve(json_text(t ? t : ""));
    } else if (cmd == "is_maximized") {
      call->resolve(gtk_window_is_maximized(w) ? "true" : "false");
    } else if (cmd == "is_visible") {
      call->resolve(gtk_widget_get_visible(GTK_WIDGET(w)) ? "true" : "false");
    } else if (cmd == "scale_factor") {
      call->resolve(std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(w))));
    } else if (cmd == "inner_size") {
      GtkAllocation a;
      // The size is that of the web view, not of the whole window. GTK allocates in logical
      // pixels, so both sides are multiplied by the scale: 1200 by 800 at scale 2 is reported as
      // 2400 by 1600.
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

// ---- file dialog ----

// "*.[jJ][pP][gG]": GTK 3 patterns match case-sensitively.
std::string any_case_pattern(const std::string& ext) {
  std::string out = "*.";
  // c is unsigned because std::isalpha and its relatives are undefined for negative values, which
  // bytes above 127 can be in a plain char. Digits pass through unchanged, so "mp3" gives
  // "*.[mM][pP]3".
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A character with a meaning in patterns is put in brackets so that it matches only itself.
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  // Only builds and shows the dialog. The call stays open after the return and is resolved by the
  // response handler, with null when the user cancels.
  bool handle(Shell& shell, std::string_view cmd, const Json& args, const std::shared_ptr<Call>& call) override {
    if (cmd != "open") return false;
    const Json options = args.is_object() && args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
    // An absent option and one that is not a boolean both count as false, so the string "true"
    // does not set a flag.
    auto flag = [&](const char* k) { return options.contains(k) && options[k].is_boolean() && options[k].get<bool>(); };
    const bool directory = flag("directory");
    const bool multiple = flag("multiple");
    const std::string title = options.contains("title") && options["title"].is_string()
                                  ? options["title"].get<std::string>()
                                  : (directory ? "Select folder" : "Open file");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), shell.window(), directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // Unlike the other flags this one is on by default: only a canCreateDirectories that is
    // present and not true turns it off.
    gtk_file_chooser_set_create_folders(chooser, !options.contains("canCreateDirectories") || flag("canCreateDirectories"));
    // The reply consists of file system paths, so the choice is limited to files that have one.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
      const std::string p = options["defaultPath"].get<std::string>();
      // An existing directory becomes the folder shown; any other path is taken as a file to
      // preselect.
      if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      } else {
        gtk_file_chooser_set_filename(chooser, p.c_str());
      }
    }
    if (options.contains("filters") && options["filters"].is_array()) {
      for (const auto& f : options["filters"]) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (f.contains("name") && f["name"].is_string()) gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
        if (f.contains("extensions") && f["extensions"].is_array()) {
          for (const auto& e : f["extensions"]) {
            if (e.is_string()) gtk_file_filter_add_pattern(filter, any_case_pattern(e.get<std::string>()).c_str());
          }
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
      }
    }
    // What the response handler needs after handle has returned: options is gone by then, and the
    // shared pointer keeps the call alive.
    struct Pending {
      std::shared_ptr<Call> call;
      bool multiple;
    };
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          // Stays null when the dialog is cancelled or closed, and also when a single choice
          // yields no path.
          Json result = nullptr;
          if (response == GTK_RESPONSE_ACCEPT) {
            Json paths = Json::array();
            GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(d));
            for (GSList* l = files; l; l = l->next) {
              // Null for a file without a local path, which is then left out; g_free accepts null.
              gchar* path = g_file_get_path(G_FILE(l->data));
              if (path) paths.push_back(path);
              g_free(path);
            }
            // The caller owns both the list and a reference to each file in it, so both are
            // released.
            g_slist_free_full(files, g_object_unref);
            if (p->multiple) {
              // The multiple option decides the shape, not the number of files: one chosen file
              // gives ["/a"] with it and "/a" without.
              result = paths;
            } else if (!paths.empty()) {
              result = paths[0];
            }
          }
          p->call->resolve(result.dump());
          // Drops the reference that gtk_file_chooser_native_new gave to the creator. The closure
          // goes with the dialog and its notify deletes Pending, so neither d nor p may be used
          // after this.
          g_object_unref(d);
        }),
        new Pending{call, multiple}, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Returns at once instead of waiting for the answer, which is why the handler is connected
    // beforehand.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return true;
  }
};

// ---- clipboard: reading an image ----
class ClipboardPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }
  // Offers two routes: paste_image leaves the whole job to paste_clipboard_image, while read_image
  // replies with a resource id. The page passes that id to "image" for the size and pixels and to
  // "resources" to close it.
  bool handle(Shell& shell, std::string_view cmd, const Json&, const std::shared_ptr<Call>& call) override {
    if (cmd == "paste_image") {
      paste_clipboard_image(shell.app(), call);
      return true;
    }
    if (cmd != "read_image") return false;
    // Lives from the request to its callback. The shell is held by plain pointer, so it must still
    // exist when the clipboard answers.
    struct Pending {
      Shell* shell;
      std::shared_ptr<Call> call;
    };
    gtk_clipboard_request_image(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
          // Takes ownership first, so that Pending is freed on both the rejecting and the
          // resolving path.
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          if (!pixbuf) {
            p->call->reject(json_text("The clipboard contents were not available in the requested format or the clipboard is empty."));
            return;
          }
          auto img = std::make_shared<ImageResource>(rgba_of(pixbuf));
          p->call->resolve(Json(p->shell->add_resource(std::move(img))).dump());
        },
        new Pending{&shell, call});
    return true;
  }
};

// ---- process ----
class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  bool handle(Shell& shell, std::string_view cmd, const Json& args, const std::shared_ptr<Call>& call) override {
    if (cmd == "exit") {
      int code = 0;
      if (args.is_object() && args.contains("code") && args["code"].is_number_integer()) code = args["code"].get<int>();
      // _exit skips exit handlers, static destructors and the flushing of stdio, so buffered
      // output must be written out here. The call is never answered.
      std::fflush(nullptr);
      _exit(code);
    }
    if (cmd != "restart") return false;
    std::vector<char*> argv;
    for (const auto& a : shell.argv()) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    std::fflush(nullptr);
    // /proc/self/exe names the running program's file whatever argv[0] says. On success execv does
    // not return, so the lines below are reached only on failure; buffers are flushed before it
    // because the new image discards them.
    execv("/proc/self/exe", argv.data());
    call->reject(json_text(std::string("failed to restart: ") + std::strerror(errno)));
    return true;
  }
};

// ---- operating-system information ----
struct OsInfo {
  std::string arch;
  // The kernel's release string, not the version of the distribution.
  std::string version;
};

// If uname fails, both fields stay empty and no error is raised.
OsInfo os_info() {
  OsInfo info;
  struct utsname u {};
  if (uname(&u) == 0) {
    info.arch = u.machine;
    info.version = u.release;
  }
  // Brings alternative machine names to one spelling, so the page sees a single name per
  // architecture.
  if (info.arch == "amd64") info.arch = "x86_64";
  if (info.arch == "arm64") info.arch = "aarch64";
  return info;
}

// The first variable that is set and not empty decides, even when it yields null: with LC_ALL=C,
// LANG is not consulted.
Json os_locale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s(v);
    // Cuts off the encoding and the modifier, so "de_DE.UTF-8" ends up as "de-DE" and "C.UTF-8" as
    // "C", which counts as no locale. Without either, find_first_of returns npos and the whole
    // text is kept.
    s = s.substr(0, s.find_first_of(".@"));
    if (s == "C" || s == "POSIX") return nullptr;
    for (auto& c : s) {
      if (c == '_') c = '-';
    }
    return s;
  }
  return nullptr;
}

class OsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "os"; }
  std::optional<Json> page_constants() const override {
    const OsInfo info = os_info();
    Json c = Json::object();
    c["eol"] = "\n";
    c["platform"] = "linux";
    c["family"] = "unix";
    c["os_type"] = "linux";
    c["arch"] = info.arch;
    c["exe_extension"] = "";
    c["version"] = info.version;
    return c;
  }
  bool handle(Shell&, std::string_view cmd, const Json&, const std::shared_ptr<Call>& call) override {
    // Commands answer from the same object that the page gets as constants, so the two agree. It
    // is built anew for every command, before the name is looked at.
    const Json c = *page_constants();
    if (cmd == "platform" || cmd == "family" || cmd == "os_type" || cmd == "arch" || cmd == "exe_extension" ||
        cmd == "version") {
      // The command's name is also the key, so a command added to this list needs an entry in
      // page_constants. eol is available only as a constant.
      call->resolve(c[std::string(cmd)].dump());
    } else if (cmd == "locale") {
      call->resolve(os_locale().dump());
    } else {
      return false;
    }
    return true;
  }
};

// ---- URL opener ----
class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  std::string page_script(Shell&) const override { return opener_link_script(); }
  bool handle(Shell& shell, std::string_view cmd, const Json& args, const std::shared_ptr<Call>& call) override {
    if (cmd != "open_url") return false;
    const std::string url = arg_text(args, cmd, "url");
    // opener_target decides whether the address may be opened. What is opened is the target it
    // returns, not the page's text.
    const auto target = opener_target(url);
    if (!target) {
      call->reject(json_text("Not allowed to open url " + url));
      return true;
    }
    // The callback holds its own share of the call, which keeps it alive until the result is
    // known. An empty error text means success.
    shell.open_url(*target, [call](std::string error) {
      if (error.empty()) {
        call->resolve("null");
      } else {
        call->reject(json_text(error));
      }
    });
    return true;
  }
};

}  // namespace

// The plug-in classes are local to this source, so other code creates them through these functions
// and sees only the Plugin interface.
std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }
std::unique_ptr<Plugin> clipboard_plugin() { return std::make_unique<ClipboardPlugin>(); }
std::unique_ptr<Plugin> process_plugin() { return std::make_unique<ProcessPlugin>(); }
std::unique_ptr<Plugin> os_plugin() { return std::make_unique<OsPlugin>(); }
std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<OpenerPlugin>(); }

// Returns the built-in parts only; the plug-ins made by the functions above are not among them.
// The caller owns the result.
std::vector<std::unique_ptr<Plugin>> core_plugins() {
  std::vector<std::unique_ptr<Plugin>> v;
  v.push_back(std::make_unique<AppPart>());
  v.push_back(std::make_unique<EventPart>());
  v.push_back(std::make_unique<ImagePart>());
  v.push_back(std::make_unique<ResourcesPart>());
  v.push_back(std::make_unique<WindowPart>());
  return v;
}

}  // namespace corvala::shell
