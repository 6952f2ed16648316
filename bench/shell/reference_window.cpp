// The reference for start-up and memory: a bare WebKitGTK window that loads a one-line page
// making one bridge call (a script message with reply), then asks the bench server what to do.
// With --sandbox its web process runs in WebKit's sandbox, as Corvala's does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPage =
    "<!doctype html><script>window.webkit.messageHandlers.bench.postMessage('call').then(() => "
    "fetch('http://127.0.0.1:47817/first-call')).then(r => r.json()).then(r => { if (r.mode === 'exit') "
    "window.webkit.messageHandlers.bench.postMessage('exit'); });</script>";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  gchar* text = jsc_value_to_string(value);
  const bool exit_now = std::strcmp(text, "exit") == 0;
  g_free(text);
  if (exit_now) std::_Exit(0);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":null}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1 && std::strcmp(argv[1], "--sandbox") == 0) {
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
