// The window: one GTK window with one WebKit view showing the app origin, the bridge between
// the page and the dispatcher, and the plug-ins.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_state/app.h"
#include "call/call.h"
#include "corvala_version.h"
#include "json/json.h"
#include "shell/asset_table.h"
#include "shell/bridge.h"
#include "shell/held_replies.h"
#include "shell/page_queue.h"

namespace corvala::shell {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Corvala";
  int width = 800;
  int height = 600;
  bool maximized = true;
  bool drag_drop = true;
};

struct PackageInfo {
  std::string name = "corvala";
  int major = kVersionMajor, minor = kVersionMinor, patch = kVersionPatch;
  std::string version = kVersion;
  std::string description = "Corvala";
  std::string authors = "The Corvala developers";
};

// The fixed configuration the shell runs with.
struct AppContext {
  PackageInfo package;
  std::string identifier;
  WindowConfig window;
  std::string csp;                       // the configured policy; served pages get it completed
  std::vector<unsigned char> icon_rgba;  // 32 x 32, 8-bit RGBA, row-major
  const AssetTable* assets = nullptr;
};

// Built once, on the start-up thread.
AppContext build_app_context(const AssetTable& assets);

class Shell;

// A shell plug-in: commands "plugin:<name>|<command>" handled on the main thread, and an
// optional page script installed at document start. The plug-ins are in shell/gui/plugins/.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual std::string page_script(Shell&) const { return {}; }
  // Constants the plug-in provides to the page, as `__CORVALA__.<name>`.
  virtual std::optional<Json> page_constants() const { return std::nullopt; }
  // False when the plug-in has no such command.
  virtual bool handle(Shell& shell, std::string_view command, const Json& args, const std::shared_ptr<Call>& call) = 0;
};

using InvokeHandler = std::function<bool(App&, std::string_view, Json, std::shared_ptr<Call>)>;

// An image held for the page between the clipboard read and its size/rgba queries.
struct ImageResource {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

// The window and its bridge. Built on the main thread, and only ever used there: every public
// method asserts it (workers reach the page through the PageQueue alone).
class Shell final : private PagePump::Sink, private Router {
 public:
  Shell(App& app, AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, InvokeHandler handler,
        std::vector<std::string> argv);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Main thread. Creates the web context, the view and window "main", and starts loading the
  // app origin. The web process runs sandboxed unless `no_sandbox` says why it cannot.
  void open_window(const std::optional<std::string>& no_sandbox);

  // Main thread. Raises the window for each start of the program on the same profile that
  // connects to `listen_fd` (shell/single_instance.h).
  void serve_activations(int listen_fd);

  // Main thread, before the event loop. Takes the window and its page away and shows why the
  // program cannot start in a dialog of its own, until the user closes it.
  void show_start_failure(const std::string& message);

  // Main thread.
  App& app();
  const AppContext& context() const;
  GtkWindow* window() const;
  WebKitWebView* view() const;
  const std::vector<std::string>& argv() const;

  // Main thread. The page's resources (image handles).
  std::uint64_t add_resource(std::shared_ptr<ImageResource> r);
  std::shared_ptr<ImageResource> resource(std::uint64_t rid) const;
  bool close_resource(std::uint64_t rid);

  // Main thread. Page listeners of the event bus, keyed by the page's handler id.
  void add_page_listener(std::uint64_t handler, const std::string& event);
  bool remove_page_listener(std::uint64_t handler);

  // Main thread. Opens an allowed URL with the system's default handler; `done` gets an error
  // text or "", on the main thread.
  void open_url(const std::string& url, std::function<void(std::string)> done);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_activation(gint fd, GIOCondition, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static gboolean on_drain(gpointer self);
  static gboolean on_resume(gpointer self);
  static void on_delivered(GObject* source, GAsyncResult* result, gpointer data);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);

  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  bool command(std::string_view cmd, const Json& args, const std::shared_ptr<Call>& call) override;
  bool plugin(std::string_view plugin, std::string_view name, const Json& args,
              const std::shared_ptr<Call>& call) override;
  void drain();
  void deliver(std::string batch, std::uint64_t id) override;
  void resume_after(std::chrono::milliseconds delay) override;
  void reply(const PageItem& item) override;
  void send_reply(const PageItem& item);
  void hand_over_held(WebKitUserMessage* message);
  void drop_held();
  void page_went_away();
  void install_drag_and_drop();

  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    bool can_take = false;  // the page can fetch a held reply (the page extension is loaded)
  };
  struct Delivered {
    Shell* self;
    std::uint64_t id;
  };

  // Aborts unless the caller is on the thread that built the shell.
  void expect_main_thread() const;

  const std::thread::id main_thread_;
  App& app_;
  AppContext context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler handler_;
  std::vector<std::string> argv_;
  std::string token_;
  std::shared_ptr<PageQueue> queue_;
  PagePump pump_;

  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  gulong quit_on_destroy_ = 0;
  GdkPixbuf* icon_ = nullptr;

  PendingReplies<PendingReply> pending_;
  // Large replies the page fetches through the page extension, by call id; each goes once.
  HeldReplies held_;
  std::map<std::uint64_t, EventBus::ListenerId> page_listeners_;
  std::map<std::uint64_t, std::shared_ptr<ImageResource>> resources_;
  std::uint64_t next_resource_ = 1;

  struct DragState {
    bool ours = false;     // the drag offers files
    bool entered = false;  // "enter" was reported
    bool dropping = false;
    bool leave_pending = false;
    int x = 0, y = 0;
  } drag_;
  friend struct DragHandlers;
};

// The program's start: plug-ins, dispatcher, setup hook, the context thread and the GTK loop.
// Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace corvala::shell
