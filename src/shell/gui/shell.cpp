/*
 * Runs the window and its web view, and carries calls between the page and the program. A page
 * message is decoded, entered in pending_ and routed to the command handler or a plug-in. Its
 * answer, like events for listeners, goes through queue_, which wakes the main loop; pump_ then
 * calls reply or deliver. Large answers may travel as sealed files through the page extension.
 * Nearly all state belongs to the main thread and is unlocked; other threads are meant to reach
 * the page through the queue. A new document drops the old page's listeners, resources and held
 * replies.
 */
#include "shell/gui/shell.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "corvala_install_dirs.h"
#include "errors/error.h"
#include "shell/ascii_json.h"
#include "shell/extension/page_protocol.h"
#include "shell/gui/page_scripts.h"
#include "shell/permissions.h"
#include "shell/sandbox.h"
#include "shell/single_instance.h"

namespace corvala::shell {

namespace {

// The heading and title of the dialog that says why the program cannot start.
constexpr const char* kStartFailureHeading = "Corvala cannot start";

// The body of a function run in the page, with the batch as its variable b. It gives -1 in a
// document where the bootstrap object is missing, instead of throwing.
constexpr const char* kDeliverBody = "var c = window.__CORVALA__; return c === undefined ? -1 : c.__deliver(b);";

// 32 hex digits of four random bits each, 128 bits in all. The bootstrap script receives the
// token, and decode_message gets it with each page message.
std::string random_token() {
  std::random_device rd;
  std::string out;
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) out += hex[rd() & 15];
  return out;
}

std::string err_json(const std::string& text) { return Json(text).dump(); }

// A JSON text (a reply or a delivery batch) as the page is to receive it: made valid UTF-8 when it
// is not, and with its characters outside ASCII escaped where that keeps the page's string in one
// byte a character. Gives `text` itself or the rewritten text, kept in `storage`; neither holds
// a NUL byte.
const std::string& page_json(const std::string& text, std::string& storage) {
  const TextCensus census = take_census(text);
  if (!census.valid) {
    // The repaired text goes back without the escaping step, because the census describes the
    // bytes before the repair.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    storage = valid;
    g_free(valid);
    return storage;
  }
  // The result may refer to the caller's text or to storage, so both must outlive its use.
  if (!escaping_pays(census)) return text;
  storage = escape_non_ascii(text, census);
  return storage;
}

// A delivery batch as a GVariant string (which must be UTF-8).
GVariant* utf8_variant(const std::string& batch) {
  std::string storage;
  // GLib copies the string, so storage may end here. The variant has a floating reference, which
  // the builder in deliver takes over.
  return g_variant_new_string(page_json(batch, storage).c_str());
}

// The directory of the page extension: beside the program in a build tree, else where the
// install put it relative to the program; empty when neither has it.
std::string page_extension_dir() {
  std::error_code ec;
  // The link names the running binary whatever the working directory is. If it can't be read, the
  // empty result makes open_window go on without the extension.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  for (const auto& dir : {exe.parent_path() / "web-extensions", exe.parent_path() / kInstalledExtensionDir}) {
    // With the error code argument a missing or unreadable folder counts as "not here" instead of
    // throwing.
    if (std::filesystem::is_regular_file(dir / page_protocol::kLibrary, ec)) {
      // Removes detours from the path: "/a/bin/../lib" becomes "/a/lib".
      return dir.lexically_normal().string();
    }
  }
  return {};
}

// Why the web process cannot start sandboxed on this display: the accessibility bus WebKit
// would bind into the sandbox (named by AT_SPI_BUS_ADDRESS, else by the X root window) is gone.
std::optional<std::string> accessibility_bus_gone() {
  std::string address;
  // A variable that is set and not empty wins, and the X property is then not read.
  if (const char* env = g_getenv("AT_SPI_BUS_ADDRESS"); env && *env) {
    address = env;
  } else if (GdkWindow* root = gdk_get_default_root_window()) {
    GdkAtom type = nullptr;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    if (gdk_property_get(root, gdk_atom_intern_static_string("AT_SPI_BUS"), gdk_atom_intern_static_string("STRING"), 0,
                         4096, FALSE, &type, &format, &length, &data) &&
        data && format == 8) {
      // The property is raw bytes, so its reported length is used and no closing NUL is relied on.
      // Format 8 means that length counts bytes.
      address.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    }
    g_free(data);
  }
  if (const auto gone = gone_bus_socket(address))
    return "the accessibility bus it would be given is gone (" + *gone + ")";
  return std::nullopt;
}

// A sealed in-memory file holding `text`; -1 when one cannot be made.
int sealed_file(const std::string& text) {
  // Sealing has to be allowed at creation, or the F_ADD_SEALS call below fails. Close-on-exec
  // keeps the file out of programs started later, a restart through execv included.
  const int fd = memfd_create("corvala-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // An interrupted write is tried again and a short one goes on from done. A write of zero bytes
    // counts as failure, since repeating it could loop without end.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  // From here neither the size nor the content can change, not even through a duplicate in another
  // process, and the last seal keeps the set of seals as it is. This must follow the writing.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The engine's string of a reply.
JSCValue* reply_string(JSCContext* js, const std::string& reply) {
  std::string storage;
  const std::string& text = page_json(reply, storage);
  // The engine copies the text into its own string at once, so the bytes need not outlive the call.
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* v = jsc_value_new_string_from_bytes(js, bytes);
  g_bytes_unref(bytes);
  return v;
}

}  // namespace

Shell::Shell(App& app, AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, InvokeHandler handler,
             std::vector<std::string> argv)
    : main_thread_(std::this_thread::get_id()),
      app_(app),
      context_(std::move(context)),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)),
      argv_(std::move(argv)),
      token_(random_token()),
      pump_(*this) {
  // g_idle_add_full may be called from other threads, so this callback moves the work to the main
  // loop. It uses default priority, not idle priority, so answers do not wait behind redrawing.
  // The source holds a bare pointer: the shell must outlive a scheduled drain.
  queue_ =
      std::make_shared<PageQueue>([this] { g_idle_add_full(G_PRIORITY_DEFAULT, &Shell::on_drain, this, nullptr); });
}

Shell::~Shell() {
  // Calls still open are not answered here; only the references that handle_message took are given
  // back.
  pending_.for_each([](PendingReply& p) {
    webkit_script_message_reply_unref(p.reply);
    g_object_unref(p.context);
  });
  if (icon_) g_object_unref(icon_);
  drop_held();
}

// The members have no lock, so a call from another thread aborts the program here instead of
// racing on them.
void Shell::expect_main_thread() const { g_assert(std::this_thread::get_id() == main_thread_); }

App& Shell::app() {
  expect_main_thread();
  return app_;
}

const AppContext& Shell::context() const {
  expect_main_thread();
  return context_;
}

GtkWindow* Shell::window() const {
  expect_main_thread();
  return window_;
}

WebKitWebView* Shell::view() const {
  expect_main_thread();
  return view_;
}

const std::vector<std::string>& Shell::argv() const {
  expect_main_thread();
  return argv_;
}

void Shell::open_window(const std::optional<std::string>& no_sandbox) {
  expect_main_thread();
  // One variable decides three things below: whether the context allows automation, whether its
  // start is listened for, and whether the view is marked as controlled by it.
  const bool automation = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

  // Ephemeral: the interface keeps nothing in the browser, and WebKit's own files (HSTS store,
  // caches, storage) would otherwise land in the program's data folder.
  web_context_ = webkit_web_context_new_ephemeral();
  // The process that renders model output and outside images sees none of the user's files; set
  // before the first web process starts.
  std::optional<std::string> why_not = no_sandbox ? no_sandbox : accessibility_bus_gone();
  // Either reason is enough to go without the sandbox. The bus check runs only if no_sandbox is
  // empty, and it may read the X root window, so GTK must be initialised by now.
  if (why_not) {
    std::fprintf(stderr, "corvala: the web process runs without its sandbox: %s\n", why_not->c_str());
  } else {
    webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  }
  // Like the sandbox setting, the folder has to be known before the first web process starts.
  if (const std::string dir = page_extension_dir(); !dir.empty()) {
    webkit_web_context_set_web_extensions_directory(web_context_, dir.c_str());
  }
  webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(), &Shell::on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // The app's scheme is unknown to WebKit, so it is declared secure, which spares its pages the
  // treatment of insecure content, and open to CORS requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
  if (automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  // The bootstrap first, with the plug-ins' constants, then the plug-ins' page scripts, as one
  // script at document start.
  Json constants = Json::object();
  // Constants are keyed by plug-in name, so those of "os" arrive as an object under "os". A
  // plug-in without constants adds no key.
  for (const auto& p : plugins_) {
    if (auto c = p->page_constants()) constants[std::string(p->name())] = *c;
  }
  std::string scripts = bootstrap_script(token_, constants.dump());
  for (const auto& p : plugins_) scripts += p->page_script(*this);
  // Only the top frame receives the script, and with it the token; embedded frames do not.
  // Document start puts it ahead of the page's own scripts.
  WebKitUserScript* script = webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  g_signal_connect(content_, "script-message-with-reply-received::corvala", G_CALLBACK(&Shell::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "corvala", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  // The context and the automation flag can be set only while the view is being constructed, hence
  // g_object_new with properties instead of later setters.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_, "settings", settings, "is-controlled-by-automation",
                                       automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&Shell::on_create), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&Shell::on_permission_request), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&Shell::on_context_menu), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(&Shell::on_user_message), this);
  if (context_.window.drag_drop) install_drag_and_drop();

  // 32 * 32 * 4 is 4096 bytes, in rows of 128. Icon data of another size is skipped. The pixbuf
  // borrows the bytes without copying, so context_ must keep them unchanged for as long as icon_
  // lives.
  if (context_.icon_rgba.size() == 32 * 32 * 4) {
    icon_ = gdk_pixbuf_new_from_data(context_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr,
                                     nullptr);
    gtk_window_set_default_icon(icon_);
  }

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, context_.window.title.c_str());
  gtk_window_set_default_size(window_, context_.window.width, context_.window.height);
  if (context_.window.maximized) gtk_window_maximize(window_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The handler's number is kept so that show_start_failure can disconnect it before destroying
  // the window.
  quit_on_destroy_ =
      g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  // The origin root, not "/index.html": the router starts at "/".
  webkit_web_view_load_uri(view_, (std::string(kAppOrigin) + "/").c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Shell::show_start_failure(const std::string& message) {
  expect_main_thread();
  // The window and its page go before the dialog's loop runs: no message of the page reaches the
  // dispatcher.
  if (window_) {
    // A failed start gets here before gtk_main runs, so the destroy handler must not ask a loop to
    // quit.
    g_signal_handler_disconnect(window_, quit_on_destroy_);
    gtk_widget_destroy(GTK_WIDGET(window_));
    // The view went with its window. Cleared pointers keep on_activation from presenting a window
    // that is gone while the dialog's loop runs.
    window_ = nullptr;
    view_ = nullptr;
  }
  if (web_context_) {
    g_object_unref(web_context_);
    web_context_ = nullptr;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             kStartFailureHeading);
  // The message is passed as an argument and not as the format, so a percent sign in a path or an
  // error text stays plain text.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kStartFailureHeading);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // The dialog leaves the screen only once the waiting events are handled, hence the loop that
  // follows; the caller in run.cpp then ends the process.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

void Shell::serve_activations(int listen_fd) {
  expect_main_thread();
  // The main loop calls on_activation whenever the socket has something to accept, so no thread
  // waits on it.
  g_unix_fd_add(listen_fd, G_IO_IN, &Shell::on_activation, this);
}

gboolean Shell::on_activation(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  // After a failed start there is no window, only the dialog that says why.
  if (const auto startup_id = SingleInstance::accept_request(fd); startup_id && self->window_) {
    // With the launcher's id the window manager lets the window take the focus; the call presents
    // a mapped window itself.
    if (!startup_id->empty()) gtk_window_set_startup_id(self->window_, startup_id->c_str());
    gtk_window_present(self->window_);
  }
  // Keeps the watch in place for further starts.
  return G_SOURCE_CONTINUE;
}

// ---- assets ----

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The scheme alone is not enough: an address with the app's scheme but another origin gets an
  // error, not an asset.
  if (!uri || !is_app_origin_uri(uri)) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not on the app origin");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(*self->context_.assets, path ? path : "/", self->context_.csp);
  if (!served) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The body moves to the heap so that the bytes can wrap it without a copy. The free function
  // deletes the string when the last user of the bytes lets go, which may be long after this
  // function returns.
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  const gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, and the response likewise to the stream, so
  // the local ones are dropped in turn.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->mime.c_str());
  // The policy is sent only with assets for which serve_asset supplied one.
  if (served->csp) soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// ---- navigation, windows, permissions ----

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
  auto* self = static_cast<Shell*>(data);
  // Left to WebKit's default handling. This has to come first, because a response decision is not
  // a navigation decision and the cast below would not hold for it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  // Returning FALSE lets WebKit go on with the navigation. A new window is not let through here,
  // even for an address on the app origin.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_origin_uri(uri)) return FALSE;
  // Off the app origin, or a new window: refused. A link the user followed to an outside page
  // goes to the system's browser when the opener's scope allows it.
  const bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                       webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // Scripted navigation without a user gesture is dropped without starting the browser, and so is
  // a request for a new window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && by_user) {
    if (auto target = opener_target(uri)) self->open_url(*target, [](std::string) {});
  }
  // The decision is made here, and TRUE tells WebKit not to apply its default as well.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Null means that no view is supplied, so WebKit opens no window.
GtkWidget* Shell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean Shell::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Refuses whatever the page asks for, without a prompt; TRUE marks the request as handled.
  webkit_permission_request_deny(request);
  return TRUE;
}

// The web view's own menu, without what this one-page program has no use for: going back,
// forward, stopping or reloading (a reload starts the interface over and ends the answers being
// written), new windows (refused) and downloads (they would land unasked in the user's folders).
// Opening a link goes to the system's browser, as a click on it does. A menu left empty does not
// open.
gboolean Shell::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                gpointer data) {
  // Items are collected first and removed after the walk, since removing one during it would pull
  // the list node from under the loop.
  std::vector<WebKitContextMenuItem*> gone;
  WebKitContextMenuItem* open_link = nullptr;
  // True while no kept item has followed the last separator. With Back, separator, Copy, the
  // removal of Back leaves this true, so the separator goes too and Copy comes first.
  bool separator_before = true;  // a separator at the top goes too
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (separator_before) gone.push_back(item);
      separator_before = true;
      continue;
    }
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: gone.push_back(item); break;
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        open_link = item;
        separator_before = false;
        break;
      default: separator_before = false;
    }
  }
  for (WebKitContextMenuItem* item : gone) webkit_context_menu_remove(menu, item);
  if (open_link) {
    const char* link = hit ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
    // Looked up after the removals, so the position fits the shortened menu.
    const int at = g_list_index(webkit_context_menu_get_items(menu), open_link);
    if (link && at >= 0) {
      GSimpleAction* open = g_simple_action_new("open-link", G_VARIANT_TYPE_STRING);
      g_signal_connect(open, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* target, gpointer self) {
                         // The address passes through opener_target when the item is chosen; one
                         // that it turns down does nothing.
                         const char* uri = g_variant_get_string(target, nullptr);
                         if (auto to = opener_target(uri)) static_cast<Shell*>(self)->open_url(*to, [](std::string) {});
                       }),
                       data);
      // The replacement takes the stock item's place and pushes that item down by one, to be
      // removed below.
      webkit_context_menu_insert(
          menu, webkit_context_menu_item_new_from_gaction(G_ACTION(open), "_Open Link", g_variant_new_string(link)),
          at);
      // The menu item keeps its own reference to the action.
      g_object_unref(open);
    }
    // Done even when no replacement was made, so WebKit's own way of opening a link is not
    // offered.
    webkit_context_menu_remove(menu, open_link);
  }
  // A separator left at the bottom.
  const guint n = webkit_context_menu_get_n_items(menu);
  // The count is unsigned, so n - 1 would wrap around on an empty menu.
  if (n > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
  // TRUE tells WebKit not to show the menu.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Commit is the point at which the new document takes over; a load that has merely started may
  // still leave the old page in place.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(data)->page_went_away();
}

// A new document: the old page's channels, listeners and resources are gone.
void Shell::page_went_away() {
  // The generation moves first: listeners made for the old page compare it and stop queueing, even
  // if an event is being emitted while they are taken off below.
  queue_->next_generation();
  drop_held();
  for (auto& [handler, id] : page_listeners_) app_.events().unlisten(id);
  page_listeners_.clear();
  resources_.clear();
}

// ---- automation ----

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->context_.package.name.c_str());
  webkit_application_info_set_version(info, self->context_.package.major, self->context_.package.minor,
                                      self->context_.package.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Shell::on_automation_create_view), self);
}

WebKitWebView* Shell::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  // An automation session gets the view that already exists, so it drives the program's real
  // window.
  return static_cast<Shell*>(data)->view_;
}

// ---- the bridge ----

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<Shell*>(data)->handle_message(value, reply);
  // TRUE tells WebKit that the message is handled, although the answer may come much later through
  // the reply object.
  return TRUE;
}

void Shell::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(value);
  PageMessage msg;
  try {
    // A message that is not a string is passed on as null, and g_free releases the text even if
    // decoding throws.
    std::unique_ptr<gchar, decltype(&g_free)> text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr,
                                                   &g_free);
    msg = decode_message(webkit_web_view_get_uri(view_), text.get(), token_);
  } catch (const BridgeRefusal& refusal) {
    // A refused message is answered on the spot: it gets no entry in pending_ and reaches no
    // handler.
    JSCValue* v = jsc_value_new_string(js, err_reply(err_json(refusal.text())).c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    return;
  }
  // The answer may come after this signal handler has returned, so the reply and its script
  // context are each held by an extra reference. send_reply gives them back, or the destructor for
  // calls left open.
  webkit_script_message_reply_ref(reply);
  const std::uint64_t id = pending_.open({reply, JSC_CONTEXT(g_object_ref(js)), msg.can_take});
  // The call object knows the queue and the number, not the shell. Its answer comes back as a
  // queue item, and the number finds the waiting reply again.
  route_call(*this, msg.cmd, msg.args, std::make_shared<BridgeCall>(queue_, id, msg.args));
}

bool Shell::command(std::string_view cmd, const Json& args, const std::shared_ptr<Call>& call) {
  return handler_(app_, cmd, args, call);
}

bool Shell::plugin(std::string_view plugin, std::string_view name, const Json& args,
                   const std::shared_ptr<Call>& call) {
  for (const auto& p : plugins_) {
    // Plug-ins are asked in order until one with this name returns true. One that returns false
    // must leave the call unanswered, as another may still take it.
    if (p->name() == plugin && p->handle(*this, name, args, call)) return true;
  }
  return false;
}

gboolean Shell::on_drain(gpointer data) {
  static_cast<Shell*>(data)->drain();
  return G_SOURCE_REMOVE;
}

// Takes everything queued so far in one go, and the pump decides what is sent and when.
void Shell::drain() { pump_.drain(queue_->take_all()); }

void Shell::resume_after(std::chrono::milliseconds delay) {
  // Fires once, as on_resume removes the source. Like the drain source, it holds a bare pointer to
  // the shell.
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &Shell::on_resume, this, nullptr);
}

gboolean Shell::on_resume(gpointer data) {
  static_cast<Shell*>(data)->pump_.resume();
  return G_SOURCE_REMOVE;
}

void Shell::deliver(std::string batch, std::uint64_t id) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  // The key is the name of the variable that kDeliverBody passes to the page's deliver function,
  // so the two must change together.
  g_variant_builder_add(&builder, "{sv}", "b", utf8_variant(batch));
  // The batch number travels with the request, so on_delivered can tell the pump which batch has
  // ended.
  webkit_web_view_call_async_javascript_function(view_, kDeliverBody, -1, g_variant_builder_end(&builder), nullptr,
                                                 nullptr, nullptr, &Shell::on_delivered, new Delivered{this, id});
}

void Shell::on_delivered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Delivered> d(static_cast<Delivered*>(data));
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (v) g_object_unref(v);
  if (error) g_error_free(error);
  // The pump is told even when the script failed or the page is gone; otherwise it would not learn
  // that the batch has ended.
  d->self->pump_.delivered(d->id);
}

void Shell::reply(const PageItem& item) { send_reply(item); }

gboolean Shell::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  // FALSE leaves messages of other names to further handlers.
  if (g_strcmp0(webkit_user_message_get_name(message), page_protocol::kTakeMessage) != 0) return FALSE;
  static_cast<Shell*>(data)->hand_over_held(message);
  return TRUE;
}

// The page extension asks for a held reply: its file goes over once, to the app's own page.
void Shell::hand_over_held(WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  const char* page = webkit_web_view_get_uri(view_);
  int fd = -1;
  if (page && is_app_origin_uri(page) && params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
    // take hands over the descriptor, so this function must close it. An id that gives no
    // descriptor ends in the "missing" answer below.
    fd = held_.take(g_variant_get_string(params, nullptr));
  }
  WebKitUserMessage* answer = nullptr;
  if (fd >= 0) {
    // Seeking to the end gives the size. The duplicate shares this file position, so the receiver
    // does not start at the beginning unless it maps the file or seeks back.
    const off_t size = lseek(fd, 0, SEEK_END);
    GUnixFDList* fds = g_unix_fd_list_new();
    if (size >= 0 && g_unix_fd_list_append(fds, fd, nullptr) >= 0) {  // the list holds a duplicate of fd
      answer = webkit_user_message_new_with_fd_list(page_protocol::kHeldMessage,
                                                    g_variant_new_uint64(static_cast<guint64>(size)), fds);
    }
    g_object_unref(fds);
    // Closed whether or not an answer was built; the duplicate in the list keeps the file alive
    // for the receiver.
    close(fd);
  }
  if (!answer) answer = webkit_user_message_new(page_protocol::kMissingMessage, nullptr);
  webkit_user_message_send_reply(message, answer);
}

void Shell::drop_held() { held_.clear(); }

void Shell::send_reply(const PageItem& item) {
  // Closing the entry makes the answer single: a second one for the same number finds nothing and
  // is dropped.
  const auto owed = pending_.close(item.call_id);
  if (!owed) return;
  const PendingReply& p = *owed;
  JSCValue* v = nullptr;
  int fd = -1;
  // The file route needs a page that said it can take one and a text of at least kHeldReplyBytes.
  // If the file can't be made, fd stays -1 and the text goes the ordinary way.
  if (p.can_take && item.text.size() >= kHeldReplyBytes) {
    std::string storage;
    fd = sealed_file(page_json(item.text, storage));
  }
  if (fd >= 0) {
    // The page fetches the text through the page extension: only its id goes this way.
    v = jsc_value_new_string(p.context, held_reply(held_.hold(fd)).c_str());
  } else {
    v = reply_string(p.context, item.text);
  }
  webkit_script_message_reply_return_value(p.reply, v);
  g_object_unref(v);
  // Gives back the two references that handle_message took for this call.
  webkit_script_message_reply_unref(p.reply);
  g_object_unref(p.context);
}

// ---- resources and listeners ----

std::uint64_t Shell::add_resource(std::shared_ptr<ImageResource> r) {
  expect_main_thread();
  // Numbers count up and are not reused after a close or a page change, so an old number does not
  // come to mean a newer image.
  const std::uint64_t rid = next_resource_++;
  resources_[rid] = std::move(r);
  return rid;
}

std::shared_ptr<ImageResource> Shell::resource(std::uint64_t rid) const {
  expect_main_thread();
  auto it = resources_.find(rid);
  return it == resources_.end() ? nullptr : it->second;
}

bool Shell::close_resource(std::uint64_t rid) {
  expect_main_thread();
  return resources_.erase(rid) > 0;
}

void Shell::add_page_listener(std::uint64_t handler, const std::string& event) {
  expect_main_thread();
  // A handler number registered again replaces its earlier listener. Without this the old bus id
  // would be overwritten and could no longer be removed.
  remove_page_listener(handler);
  auto q = queue_;
  const std::uint64_t generation = q->generation();
  // The listener captures the queue and the generation, not the shell, so an event emitted on
  // another thread touches none of the shell's main-thread members.
  auto id = app_.events().listen(event, [q, handler, event, generation](const std::string& payload) {
    if (q->generation() == generation) q->push({PageItem::Kind::Message, 0, event_item(handler, event, payload)});
  });
  page_listeners_[handler] = id;
}

bool Shell::remove_page_listener(std::uint64_t handler) {
  expect_main_thread();
  auto it = page_listeners_.find(handler);
  if (it == page_listeners_.end()) return false;
  // The bus id is read from the entry, so the listener goes off the bus before the entry is
  // erased.
  app_.events().unlisten(it->second);
  page_listeners_.erase(it);
  return true;
}

void Shell::open_url(const std::string& url, std::function<void(std::string)> done) {
  expect_main_thread();
  // The launch is asynchronous and its C callback takes only a pointer, so the function is moved
  // to the heap. The callback's unique_ptr frees it after either outcome.
  auto* cb = new std::function<void(std::string)>(std::move(done));
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> f(static_cast<std::function<void(std::string)>*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(res, &error)) {
          (*f)("");
        } else {
          std::string msg = error ? error->message : "failed to open the URL";
          if (error) g_error_free(error);
          (*f)(msg);
        }
      },
      cb);
}

}  // namespace corvala::shell
