#include "framework/gtk/page_scripts.h"

#include <span>
#include <system_error>

#include "framework/gtk/page_scripts_wire.h"
#include "sys/file.h"
#include "sys/fs.h"
#include "sys/no_replace.h"

namespace kivo_desktop::embedded {
extern const std::uint8_t web_process_so[];
extern const std::size_t web_process_so_size;
}  // namespace kivo_desktop::embedded

namespace kivo_desktop::framework::gtk {
namespace {

GVariant* string_array(const std::vector<std::string>& list) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& s : list) g_variant_builder_add(&b, "s", s.c_str());
  return g_variant_builder_end(&b);
}

}  // namespace

PageScripts::~PageScripts() {
  // Running web processes have the extension loaded already.
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

Result<void> PageScripts::attach(WebKitWebContext* context) {
  // The program carries the extension, so that it always matches the program's version. It
  // goes to the runtime folder: temporary folders are often mounted without the right to map
  // code. Without a runtime folder GLib names the cache folder, which may not exist yet.
  const std::filesystem::path runtime = g_get_user_runtime_dir();
  if (auto r = sys::create_folders(runtime); !r) return r;
  auto folder = sys::create_private_folder(runtime, "kivo-web-");
  if (!folder) return fail(folder.error());
  folder_ = *folder;
  auto file = sys::File::open(folder_ / "kivo-web-process.so", sys::File::Mode::create_truncate);
  if (!file) return fail(file.error());
  if (auto w = file->write_all_at(0, std::span(embedded::web_process_so, embedded::web_process_so_size)); !w)
    return fail(w.error());
  context_ = context;
  webkit_web_context_set_web_extensions_directory(context, folder_.c_str());
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize), this);
  return {};
}

void PageScripts::add(WebKitWebView* view, std::vector<std::string> frames, std::vector<std::string> top) {
  entries_.push_back({webkit_web_view_get_page_id(view), std::move(frames), std::move(top)});
  // Processes started from now on get the list at their start; these already run.
  webkit_web_context_send_message_to_all_extensions(context_, webkit_user_message_new(page_scripts_message, wire()));
}

GVariant* PageScripts::wire() const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE(page_scripts_type));
  for (const auto& e : entries_)
    g_variant_builder_add(&b, "(t@as@as)", e.page, string_array(e.frames), string_array(e.top));
  return g_variant_builder_end(&b);
}

void PageScripts::on_initialize(WebKitWebContext* context, gpointer self) noexcept {
  webkit_web_context_set_web_extensions_initialization_user_data(context, static_cast<PageScripts*>(self)->wire());
}

}  // namespace kivo_desktop::framework::gtk
