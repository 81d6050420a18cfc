// A web-process extension that stands in for the program's own in the tests: it asks the
// program for a shared-memory channel from every page, whatever the page, and tells each
// page's documents whether it got one (window.__kivoChannel: "pending", then "granted" or
// "refused"). It sets no mark, so the program's scripts come from its fallback.
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <string>

#include "framework/gtk/web_process/wire.h"

namespace {

using namespace kivo_desktop::framework::gtk;

std::map<guint64, bool> granted;  // by page id, once answered

// The getter's value, handed over to the caller.
char* state_of(gpointer page) noexcept {
  auto found = granted.find(GPOINTER_TO_SIZE(page));
  return g_strdup(found == granted.end() ? "pending" : found->second ? "granted" : "refused");
}

void on_answer(GObject* source, GAsyncResult* result, gpointer) noexcept {
  auto* page = WEBKIT_WEB_PAGE(source);
  WebKitUserMessage* answer = webkit_web_page_send_message_to_view_finish(page, result, nullptr);
  GUnixFDList* fds = answer ? webkit_user_message_get_fd_list(answer) : nullptr;
  granted[webkit_web_page_get_id(page)] = fds && g_unix_fd_list_get_length(fds) == 2;
  if (answer) g_object_unref(answer);
}

// Every document of the page can read the page's state.
void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* window = jsc_context_get_global_object(context);
  jsc_value_object_define_property_accessor(
      window, "__kivoChannel", JSC_VALUE_PROPERTY_CONFIGURABLE, G_TYPE_STRING, G_CALLBACK(state_of),
      nullptr, GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr);
  g_object_unref(window);
  g_object_unref(context);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(wire::open_message, nullptr),
                                       nullptr, on_answer, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant*) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
