// Loaded by WebKit into each web process. Runs the program's scripts in the documents of the
// pages that the program named (window main), before any script of the document, and in no
// other page: a pop-up shares its opener's user content manager, so scripts there would
// reach every page that a platform page opens. Gives those pages' invoke functions their
// shared-memory channel (page_channel.h).
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <string>
#include <vector>

#include "framework/gtk/web_process/page_channel.h"
#include "framework/gtk/web_process/wire.h"
#include "sys/handles.h"

namespace {

using namespace kivo_desktop::framework::gtk;
namespace sys = kivo_desktop::sys;

struct Scripts {
  std::string invoke;            // a function of the channel, in every frame's documents
  std::vector<std::string> top;  // top-level documents, then
};

// By page id; the web process runs one thread for pages.
std::map<guint64, Scripts> pages;

// Where documents tell their origin: a world of our own, which the page's scripts cannot
// reach or change (the page's own `origin` may be redefined, and the frame's address is not
// the origin of about:blank and srcdoc documents).
WebKitScriptWorld* origin_world;

std::vector<std::string> strings(GVariantIter* iter) {
  std::vector<std::string> out;
  const char* s = nullptr;
  while (g_variant_iter_next(iter, "&s", &s)) out.emplace_back(s);
  return out;
}

// Takes the list unless it comes from another build of the program.
bool take(GVariant* value) {
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE(wire::scripts_type))) return false;
  const char* version = nullptr;
  GVariantIter* entries = nullptr;
  g_variant_get(value, "(&sa(tsas))", &version, &entries);
  bool ours = g_strcmp0(version, wire::wire_version) == 0;
  guint64 id = 0;
  const char* invoke = nullptr;
  GVariantIter* top = nullptr;
  while (ours && g_variant_iter_next(entries, "(t&sas)", &id, &invoke, &top)) {
    pages[id] = {invoke, strings(top)};
    g_variant_iter_free(top);
  }
  g_variant_iter_free(entries);
  return ours;
}

sys::GObjectPtr<JSCValue> run(JSCContext* context, const std::string& script) {
  sys::GObjectPtr<JSCValue> result(
      jsc_context_evaluate(context, script.data(), static_cast<gssize>(script.size())));
  jsc_context_clear_exception(context);
  return result;
}

std::string origin_of(WebKitFrame* frame) {
  sys::GObjectPtr<JSCContext> context(
      webkit_frame_get_js_context_for_script_world(frame, origin_world));
  if (!context) return "null";
  auto origin = run(context.get(), "self.origin");
  sys::GCharPtr text(origin && jsc_value_is_string(origin.get()) ? jsc_value_to_string(origin.get())
                                                                 : nullptr);
  return text ? text.get() : "null";
}

// A new document's window, before the document's own scripts.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
  sys::GObjectPtr<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return;
  // Every document, of every page: the program's fallback scripts stay out where we run.
  run(context.get(), std::string("Object.defineProperty(window, '") + wire::extension_mark +
                         "', {value: true, configurable: true});");
  guint64 id = webkit_web_page_get_id(page);
  auto it = pages.find(id);
  if (it == pages.end()) return;
  web_process::open_channel(page);
  auto invoke = run(context.get(), it->second.invoke);
  if (invoke && jsc_value_is_function(invoke.get())) {
    sys::GObjectPtr<JSCValue> channel(
        web_process::channel_function(context.get(), id, origin_of(frame)));
    sys::GObjectPtr<JSCValue> done(
        jsc_value_function_call(invoke.get(), JSC_TYPE_VALUE, channel.get(), G_TYPE_NONE));
    jsc_context_clear_exception(context.get());
  }
  if (webkit_frame_is_main_frame(frame))
    for (const auto& s : it->second.top) run(context.get(), s);
}

gboolean on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) noexcept {
  if (g_strcmp0(webkit_user_message_get_name(message), wire::scripts_message) != 0) return FALSE;
  take(webkit_user_message_get_parameters(message));
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  // An extension of another build stays out of the way: the program's fallback scripts run.
  if (!take(const_cast<GVariant*>(data))) return;
  origin_world = webkit_script_world_new_with_name("kivo-origin");
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
