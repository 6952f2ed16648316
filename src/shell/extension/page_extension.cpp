// Loaded by WebKit into the web process. It gives the app's page one function,
// `__CORVALA_TAKE__(id, resolve, reject)`, that fetches a reply the program holds for the page
// (a large one) as a sealed shared-memory file: the text then reaches the page without being made
// into a string of the program's own script engine, serialised and copied across as such.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>

#include "shell/extension/page_protocol.h"

namespace {

using namespace corvala::shell::page_protocol;

struct Request {
  JSCContext* context;
  JSCValue* resolve;
  JSCValue* reject;
};

void finish(Request* r, JSCValue* resolve_with, const char* reject_with) {
  if (resolve_with) {
    JSCValue* out = jsc_value_function_call(r->resolve, JSC_TYPE_VALUE, resolve_with, G_TYPE_NONE);
    if (out) g_object_unref(out);
  } else {
    JSCValue* out = jsc_value_function_call(r->reject, G_TYPE_STRING, reject_with, G_TYPE_NONE);
    if (out) g_object_unref(out);
  }
  g_object_unref(r->resolve);
  g_object_unref(r->reject);
  g_object_unref(r->context);
  delete r;
}

// The held text as a string of the page's engine; null when the file is not what was announced.
JSCValue* read_held(JSCContext* context, int fd, guint64 size) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<guint64>(st.st_size) != size) return nullptr;
  if (size == 0) return jsc_value_new_string(context, "");
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return nullptr;
  // The engine copies the text into its own string, so the mapping can go right after.
  GBytes* bytes = g_bytes_new_static(data, size);
  JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  munmap(data, size);
  return text;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Request*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    finish(r, nullptr, error ? error->message : "The reply could not be fetched.");
    if (error) g_error_free(error);
    return;
  }
  JSCValue* text = nullptr;
  GVariant* params = webkit_user_message_get_parameters(reply);
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  if (g_strcmp0(webkit_user_message_get_name(reply), kHeldMessage) == 0 && params &&
      g_variant_is_of_type(params, G_VARIANT_TYPE_UINT64) && fds && g_unix_fd_list_get_length(fds) == 1) {
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd >= 0) {
      text = read_held(r->context, fd, g_variant_get_uint64(params));
      close(fd);
    }
  }
  if (text) {
    finish(r, text, nullptr);
    g_object_unref(text);
  } else {
    finish(r, nullptr, "The reply could not be read.");
  }
  g_object_unref(reply);
}

// A held reply's id: 32 lowercase hex digits.
bool is_held_id(const char* id) {
  if (!id) return false;
  int n = 0;
  for (; id[n]; ++n) {
    if (n == 32 || !((id[n] >= '0' && id[n] <= '9') || (id[n] >= 'a' && id[n] <= 'f'))) return false;
  }
  return n == 32;
}

void take(const char* id, JSCValue* resolve, JSCValue* reject, gpointer page) {
  if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
  if (!is_held_id(id)) {
    JSCValue* out = jsc_value_function_call(reject, G_TYPE_STRING, "The reply could not be read.", G_TYPE_NONE);
    if (out) g_object_unref(out);
    return;
  }
  auto* r = new Request{jsc_value_get_context(resolve), resolve, reject};
  g_object_ref(r->context);
  g_object_ref(resolve);
  g_object_ref(reject);
  WebKitUserMessage* message = webkit_user_message_new(kTakeMessage, g_variant_new_string(id));
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, &on_reply, r);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn = jsc_value_new_function(context, kTakeFunction, G_CALLBACK(&take), page, nullptr, G_TYPE_NONE, 3,
                                        G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(context);
  // Read-only and hidden from enumeration, but deletable: the bridge's bootstrap takes it into its
  // closure and deletes it before any page script runs.
  jsc_value_object_define_property_data(global, kTakeFunction, JSC_VALUE_PROPERTY_CONFIGURABLE, fn);
  g_object_unref(global);
  g_object_unref(fn);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(&on_window_object_cleared),
                   nullptr);
}
