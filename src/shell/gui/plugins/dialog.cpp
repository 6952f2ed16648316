// "dialog": the file-open dialog.
#include <cctype>

#include "shell/gui/plugins/plugins.h"

namespace corvala::shell {

namespace {

// "*.[jJ][pP][gG]": GTK 3 patterns match case-sensitively.
std::string any_case_pattern(const std::string& ext) {
  // "tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]". A wildcard character in the extension is put in
  // brackets, as in "[*]", so it matches only itself.
  std::string out = "*.";
  // Unsigned, because isalpha and its kin are undefined for negative values, which bytes above 127
  // would be as plain char.
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Shows the native file chooser without blocking: handle builds and shows it, and the "response"
// handler answers the call once the user has chosen.
class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  bool handle(Shell& shell, std::string_view cmd, const Json& args, const std::shared_ptr<Call>& call) override {
    if (cmd != "open") return false;
    // Options that are missing or not an object count as an empty object, so the defaults below
    // apply.
    const Json options =
        args.is_object() && args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
    // A flag is true only for a JSON true: a missing key, or a value such as 1 or "true", reads as
    // false.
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
    // Here a missing key means yes, unlike the other flags; a value present but not true turns
    // folder creation off.
    gtk_file_chooser_set_create_folders(chooser,
                                        !options.contains("canCreateDirectories") || flag("canCreateDirectories"));
    // The answer consists of local paths, so the chooser is kept to files that have one.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
      const std::string p = options["defaultPath"].get<std::string>();
      // An existing folder is opened as the starting place; anything else is taken as a file name
      // to preselect.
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
        if (f.contains("name") && f["name"].is_string())
          gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
        if (f.contains("extensions") && f["extensions"].is_array()) {
          for (const auto& e : f["extensions"]) {
            if (e.is_string()) gtk_file_filter_add_pattern(filter, any_case_pattern(e.get<std::string>()).c_str());
          }
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
      }
    }
    // What the answer needs after handle has returned. The signal connection owns it and deletes
    // it through the destroy function given below.
    struct Pending {
      std::shared_ptr<Call> call;
      bool multiple;
    };
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          // Stays null on cancel, and for a single choice without a local path. With multiple set,
          // accepting gives an array, even of one path or none.
          Json result = nullptr;
          if (response == GTK_RESPONSE_ACCEPT) {
            Json paths = Json::array();
            GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(d));
            for (GSList* l = files; l; l = l->next) {
              gchar* path = g_file_get_path(G_FILE(l->data));
              // g_file_get_path gives null for a file without a local path; such a file is left
              // out.
              if (path) paths.push_back(path);
              g_free(path);
            }
            g_slist_free_full(files, g_object_unref);
            if (p->multiple) {
              result = paths;
            } else if (!paths.empty()) {
              result = paths[0];
            }
          }
          p->call->resolve(result.dump());
          // Drops the reference that gtk_file_chooser_native_new returned. The dialog's end also
          // frees p, so the call is resolved before this.
          g_object_unref(d);
        }),
        new Pending{call, multiple}, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace corvala::shell
