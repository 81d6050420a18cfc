#include "framework/gio/gio_opener.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace kivo_desktop::framework {
namespace {

// The file manager may have to start first.
constexpr int show_items_timeout_ms = 10'000;

template <class T, auto Free>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using ErrorPtr = std::unique_ptr<GError, Deleter<GError, g_error_free>>;
using TextPtr = std::unique_ptr<gchar, Deleter<gchar, g_free>>;
template <class T>
using ObjectPtr = std::unique_ptr<T, Deleter<void, g_object_unref>>;
using VariantPtr = std::unique_ptr<GVariant, Deleter<GVariant, g_variant_unref>>;

std::unexpected<std::string> fail_with(const ErrorPtr& error) { return fail(error->message); }

std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs;
}

Result<void> launch_default(const char* uri) {
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &raw)) return fail_with(ErrorPtr(raw));
  return {};
}

bool show_items(const char* uri) {
  GError* raw = nullptr;
  ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  if (!bus) return false;
  const char* uris[] = {uri, nullptr};
  VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, show_items_timeout_ms, nullptr, &raw));
  error.reset(raw);
  return reply != nullptr;
}

}  // namespace

Result<void> GioOpener::open_url(std::string_view url) { return launch_default(std::string(url).c_str()); }

Result<void> GioOpener::open_path(const std::filesystem::path& path) {
  ObjectPtr<GFile> file(g_file_new_for_path(absolute_path(path).c_str()));
  TextPtr uri(g_file_get_uri(file.get()));
  return launch_default(uri.get());
}

Result<void> GioOpener::reveal_item(const std::filesystem::path& path) {
  auto abs = absolute_path(path);
  ObjectPtr<GFile> file(g_file_new_for_path(abs.c_str()));
  GError* raw = nullptr;
  ObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                              G_FILE_QUERY_INFO_NONE, nullptr, &raw));
  if (!info) return fail_with(ErrorPtr(raw));
  TextPtr uri(g_file_get_uri(file.get()));
  if (show_items(uri.get())) return {};
  return open_path(abs.parent_path());
}

}  // namespace kivo_desktop::framework
