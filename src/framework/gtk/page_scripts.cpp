/*
 * Runs the program's scripts in its own web views through the web-process extension, with guarded
 * user scripts as a fallback. attach must come first: it points the context at the extension
 * folder, stores the context for add, and has each new web process start with start_data. add
 * records the view's page id and scripts, sends the whole list to processes already running, then
 * adds the fallback scripts to the view's content manager. start_data is the one encoding of the
 * list, a version plus (page id, invoke, top) entries, used both at process start and in the
 * message.
 */
#include "framework/gtk/page_scripts.h"

#include "base/text.h"
#ifdef KIVO_TEST_HOOKS
#include "framework/gtk/test_hooks.h"
#endif
#include "framework/gtk/web_process/wire.h"
#include "sys/fs.h"

namespace kivo_desktop::framework::gtk {
namespace {

constexpr char module_name[] = "kivo-web-process.so";

// Returns a floating value, so the "@as" in start_data's builder takes it over.
GVariant* string_array(const std::vector<std::string>& list) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& s : list) g_variant_builder_add(&b, "s", s.c_str());
  return g_variant_builder_end(&b);
}

// Runs at document start, where the extension did not.
void add_fallback(WebKitUserContentManager* manager, const std::string& source,
                  WebKitUserContentInjectedFrames frames) {
  // Doubled braces stay literal, so with a mark M and source "x()" this yields "if
  // (!Object.prototype.hasOwnProperty.call(window, 'M')) {\nx()\n}".
  std::string guarded = fmt("if (!Object.prototype.hasOwnProperty.call(window, '{}')) {{\n{}\n}}",
                            wire::extension_mark, source);
  WebKitUserScript* script = webkit_user_script_new(
      guarded.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

// The test folder, when set, wins even if it holds no module. Otherwise each candidate is accepted
// only when it holds the module file as a non-directory, and the build-tree folder is tried first.
std::optional<std::filesystem::path> web_process_folder() {
#ifdef KIVO_TEST_HOOKS
  if (auto chosen = test_web_process_folder()) return chosen;
#endif
  auto exe = sys::executable_path();
  if (!exe) return std::nullopt;
  auto here = exe->parent_path();
  for (const auto& folder :
       {here / "web-process", here / KIVO_LIBDIR_FROM_BINDIR / exe->filename()}) {
    auto meta = sys::metadata(folder / module_name, true);
    if (meta && !meta->dir) return folder;
  }
  return std::nullopt;
}

// add uses the stored context to message running processes, so add is only valid after attach.
void PageScripts::attach(WebKitWebContext* context) {
  context_ = context;
  if (auto folder = web_process_folder())
    webkit_web_context_set_web_extensions_directory(context, folder->c_str());
  // The signal fires as each new web process starts, so a process started after any number of add
  // calls gets the whole list at once.
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize), this);
}

void PageScripts::add(WebKitWebView* view, const std::string& invoke,
                      const std::vector<std::string>& top) {
  // The entry is appended before the message is built, so the list sent below already includes
  // this view.
  entries_.push_back({webkit_web_view_get_page_id(view), invoke, top});
  // Processes started from now on get the list at their start; these already run.
  webkit_web_context_send_message_to_all_extensions(
      context_, webkit_user_message_new(wire::scripts_message, start_data()));

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  // The function is called with null instead of a channel, so pages use the scheme. For example,
  // invoke "function(c){...}" becomes "(function(c){...})(null);".
  add_fallback(manager, fmt("({})(null);", invoke), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  for (const auto& s : top) add_fallback(manager, s, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  // The mark goes before the page's own scripts run.
  WebKitUserScript* unmark = webkit_user_script_new(
      fmt("delete window.{};", wire::extension_mark).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  // It is added after the guarded scripts, which run in order at document start, so they can still
  // see the mark. Added first, it would let every fallback run even where the extension had
  // already run.
  webkit_user_content_manager_add_script(manager, unmark);
  webkit_user_script_unref(unmark);
}

GVariant* PageScripts::start_data() const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(tsas)"));
  for (const auto& e : entries_)
    g_variant_builder_add(&b, "(ts@as)", e.page, e.invoke.c_str(), string_array(e.top));
  // The extension's take compares the version first and ignores the whole list when it differs,
  // leaving the fallbacks to run.
  return g_variant_new("(s@a(tsas))", wire::wire_version, g_variant_builder_end(&b));
}

void PageScripts::on_initialize(WebKitWebContext* context, gpointer self) noexcept {
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, static_cast<PageScripts*>(self)->start_data());
}

}  // namespace kivo_desktop::framework::gtk
