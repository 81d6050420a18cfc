// Loaded by WebKit into each web process. Runs the program's scripts in the documents of the
// pages that the program named (window main), before any script of the document, and in no
// other page: a pop-up shares its opener's user content manager, so scripts there would
// reach every page that a platform page opens.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <string>
#include <vector>

#include "framework/gtk/page_scripts_wire.h"

namespace {

struct Scripts {
  std::vector<std::string> frames;  // every frame's documents, first
  std::vector<std::string> top;     // top-level documents, then
};

// By page id; the web process runs one thread for pages.
std::map<guint64, Scripts> pages;

std::vector<std::string> strings(GVariantIter* iter) {
  std::vector<std::string> out;
  const char* s = nullptr;
  while (g_variant_iter_next(iter, "&s", &s)) out.emplace_back(s);
  return out;
}

void take(GVariant* value) {
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE(page_scripts_type))) return;
  GVariantIter entries;
  g_variant_iter_init(&entries, value);
  guint64 id = 0;
  GVariantIter *frames = nullptr, *top = nullptr;
  while (g_variant_iter_next(&entries, "(tasas)", &id, &frames, &top)) {
    pages[id] = {strings(frames), strings(top)};
    g_variant_iter_free(frames);
    g_variant_iter_free(top);
  }
}

void run(JSCContext* context, const std::string& script) {
  JSCValue* result = jsc_context_evaluate(context, script.data(), static_cast<gssize>(script.size()));
  if (result) g_object_unref(result);
  jsc_context_clear_exception(context);
}

// A new document's window, before the document's own scripts.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept {
  auto it = pages.find(webkit_web_page_get_id(page));
  if (it == pages.end()) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  for (const auto& s : it->second.frames) run(context, s);
  if (webkit_frame_is_main_frame(frame))
    for (const auto& s : it->second.top) run(context, s);
  g_object_unref(context);
}

gboolean on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) noexcept {
  if (g_strcmp0(webkit_user_message_get_name(message), page_scripts_message) != 0) return FALSE;
  take(webkit_user_message_get_parameters(message));
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* data) {
  take(const_cast<GVariant*>(data));
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
