// Start-up: plug-ins, dispatcher and setup hook, the application context built on a thread of
// its own, then the GTK loop.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <iterator>
#include <optional>
#include <string>

#include "app_state/app_state.h"
#include "base/paths.h"
#include "corvala_install_dirs.h"
#include "errors/error.h"
#include "http/curl_library.h"
#include "lib/dispatch.h"
#include "runtime/task_pool.h"
#include "shell/gui/plugins/plugins.h"
#include "shell/gui/shell.h"
#include "shell/sandbox.h"
#include "shell/single_instance.h"

namespace corvala::shell {

// The 32 x 32 window icon, rendered at build time from the program's icon.
extern const unsigned char kWindowIcon[4096];

namespace {

// Exit status of a start-up that cannot go on.
constexpr int kAbort = 101;

// The settings file and the data folder, for a user to find what the start stumbled on.
std::string where_the_profile_is() {
  std::string out;
  if (const auto settings = paths::settings_path()) out += "\n\nSettings file: " + settings->string();
  if (const auto data = paths::data_dir()) out += (out.empty() ? "\n\n" : "\n") + ("Data folder: " + data->string());
  return out;
}

// The built-in parts of the shell, before the registered plug-ins.
std::vector<std::unique_ptr<Plugin>> core_plugins() {
  std::vector<std::unique_ptr<Plugin>> v;
  v.push_back(app_part());
  v.push_back(event_part());
  v.push_back(image_part());
  v.push_back(resources_part());
  v.push_back(window_part());
  return v;
}

// Builds the state; gives the message that ends the start when it cannot.
using SetupHook = std::function<std::optional<std::string>(App&)>;

// The application builder: plug-ins in registration order, one command handler, one setup hook.
class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> p) {
    plugins_.push_back(std::move(p));
    return *this;
  }
  Builder& invoke_handler(InvokeHandler h) {
    handler_ = std::move(h);
    return *this;
  }
  Builder& setup(SetupHook s) {
    setup_ = std::move(s);
    return *this;
  }

  int run(AppContext context, std::vector<std::string> argv, std::future<std::optional<std::string>> no_sandbox,
          std::optional<SingleInstance> instance) {
    int gargc = 0;
    if (!gtk_init_check(&gargc, nullptr)) {
      std::fprintf(stderr, "error while running corvala application: Runtime(CreateWindow(\"cannot open display\"))\n");
      return kAbort;
    }
    std::vector<std::unique_ptr<Plugin>> all = core_plugins();
    for (auto& p : plugins_) all.push_back(std::move(p));
    auto app = std::make_unique<App>();
    Shell shell(*app, std::move(context), std::move(all), handler_, std::move(argv));
    shell.open_window(no_sandbox.get());
    // The HTTP library loads while the web process starts and the page loads. Loaded any earlier,
    // it slowed the start: GTK and the window load modules of their own, and wait for the loader.
    http::preload_curl();
    if (instance && instance->listen_fd() >= 0) shell.serve_activations(instance->listen_fd());
    // The hook runs on the main thread before the loop serves any page message. A start that
    // cannot go on says why on standard error and, for a user started from a menu, in a dialog.
    if (const auto failure = setup_ ? setup_(*app) : std::nullopt) {
      std::fprintf(stderr, "%s\n", failure->c_str());
      std::fflush(nullptr);
      shell.show_start_failure(*failure + where_the_profile_is());
      _exit(kAbort);
    }
    gtk_main();
    instance.reset();  // the socket goes with the window
    std::fflush(nullptr);
    // Workers may still hold the state; the process ends here.
    _exit(0);
  }

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler handler_;
  SetupHook setup_;
};

std::optional<std::string> setup(App& app) {
  try {
    app.manage(AppState::create(app.tasks()));
  } catch (const DatabaseTaskFailed& e) {
    return "database initialisation failed: " + e.error.debug();
  } catch (const Error& e) {
    return "Failed to setup app: error encountered during setup hook: " + e.message();
  }
  return std::nullopt;
}

}  // namespace

AppContext build_app_context(const AssetTable& assets) {
  AppContext ctx;
  ctx.identifier = kAppId;
  ctx.csp = std::string(kConfiguredCsp);
  ctx.icon_rgba.assign(std::begin(kWindowIcon), std::end(kWindowIcon));
  ctx.assets = &assets;
  return ctx;
}

namespace {

// What names a profile: its settings file and its data folder.
std::optional<std::string> profile_key() {
  const auto settings = paths::settings_path();
  const auto data = paths::data_dir();
  if (!settings || !data) return std::nullopt;
  std::error_code ec;
  const auto s = std::filesystem::weakly_canonical(*settings, ec);
  const auto d = std::filesystem::weakly_canonical(*data, ec);
  return (s.empty() ? *settings : s).string() + "\n" + (d.empty() ? *data : d).string();
}

const char* startup_id() {
  const char* id = g_getenv("DESKTOP_STARTUP_ID");
  if (!id || !*id) id = g_getenv("XDG_ACTIVATION_TOKEN");
  return id ? id : "";
}

// The profile for this process, or nothing when another process runs it and has raised its
// window (the exit status is then in `status`).
std::optional<SingleInstance> claim_profile(int& status) {
  const auto key = profile_key();
  if (!key) return std::nullopt;
  // $XDG_RUNTIME_DIR, or GLib's stand-in for it (the user's cache folder).
  const char* runtime = g_get_user_runtime_dir();
  g_mkdir_with_parents(runtime, 0700);
  auto instance = SingleInstance::claim(runtime, *key);
  if (instance.second()) {
    switch (instance.hand_over(startup_id(), std::chrono::seconds(10))) {
      case SingleInstance::HandOver::Answered:
        std::fprintf(stderr, "corvala: already running for this profile; its window was raised\n");
        status = 0;
        return std::nullopt;
      case SingleInstance::HandOver::NoAnswer:
        std::fprintf(stderr, "corvala: another Corvala runs for this profile and did not answer\n");
        status = 1;
        return std::nullopt;
      case SingleInstance::HandOver::BecameFirst: break;
    }
  }
  if (instance.problem()) {
    std::fprintf(stderr, "corvala: a second start on this profile cannot be detected: %s\n",
                 instance.problem()->c_str());
  }
  return instance;
}

}  // namespace

int run(int argc, char** argv) {
  // A second start on the profile hands over to the first and ends.
  int handed_over = -1;
  std::optional<SingleInstance> instance = claim_profile(handed_over);
  if (handed_over >= 0) return handed_over;

  Builder builder;
  builder.plugin(dialog_plugin())
      .plugin(clipboard_plugin())
      .plugin(process_plugin())
      .plugin(os_plugin())
      .plugin(opener_plugin())
      .invoke_handler([](App& app, std::string_view cmd, Json args, std::shared_ptr<Call> call) {
        return invoke_handler(app, cmd, std::move(args), std::move(call));
      })
      .setup(setup);

  // Whether the web process can be sandboxed, found out while the rest starts.
  auto no_sandbox = std::async(std::launch::async, [] { return sandbox_unavailable(); });
  std::optional<AppContext> context;
  bool failed = false;
  const AssetTable& assets = embedded_assets();
  const bool started = run_on_thread_with_stack(8 * 1024 * 1024, "corvala-context", [&] {
    try {
      context = build_app_context(assets);
    } catch (...) {
      failed = true;
    }
  });
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return kAbort;
  }
  if (failed || !context) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    return kAbort;
  }
  return builder.run(std::move(*context), std::vector<std::string>(argv, argv + argc), std::move(no_sandbox),
                     std::move(instance));
}

}  // namespace corvala::shell
