/*
 * Opens addresses and folders with the desktop's default handlers through GIO, and reveals a file
 * by asking the file manager on the session bus to show it. reveal_item first checks that the file
 * exists. It then passes a heap-allocated Reveal through two asynchronous steps: getting the bus
 * (on_bus) and calling ShowItems (on_shown). Each callback takes ownership of the Reveal in a
 * unique_ptr. finish runs done once and opens the parent folder instead when either step fails.
 */
#include "framework/gio/gio_opener.h"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "sys/handles.h"

namespace kivo_desktop::framework {
namespace {

// The file manager may have to start first.
constexpr int show_items_timeout_ms = 10'000;

std::unexpected<std::string> fail_with(const sys::GErrorPtr& error) { return fail(error->message); }

// If absolute() fails, the path is used as it was given.
std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs;
}

Result<void> launch_default(const char* uri) {
  GError* raw = nullptr;
  // The GError is wrapped so that its message becomes the failure text and the error is freed.
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &raw)) return fail_with(sys::GErrorPtr(raw));
  return {};
}

// One reveal while the bus answers: owned by the pending callback.
struct Reveal {
  std::filesystem::path item;  // absolute
  sys::GCharPtr uri;
  Opener::Done done;
};

Result<void> open_folder(const std::filesystem::path& folder) {
  // The folder is turned into a file URI, so the handler registered for that URI opens it.
  sys::GObjectPtr<GFile> file(g_file_new_for_path(folder.c_str()));
  sys::GCharPtr uri(g_file_get_uri(file.get()));
  return launch_default(uri.get());
}

// Without the file manager's answer the folder opens instead.
void finish(std::unique_ptr<Reveal> r, bool shown) {
  r->done(shown ? Result<void>() : open_folder(r->item.parent_path()));
}

void on_shown(GObject* bus, GAsyncResult* result, gpointer data) noexcept {
  // Ownership is taken back first, so the Reveal is freed on every path out of this callback.
  std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
  GError* raw = nullptr;
  sys::GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw));
  // The error is only freed here; success is judged by whether a reply exists.
  sys::GErrorPtr error(raw);
  finish(std::move(r), reply != nullptr);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
  GError* raw = nullptr;
  sys::GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
  sys::GErrorPtr error(raw);
  if (!bus) return finish(std::move(r), false);
  // ShowItems takes an array of URIs and a startup id. Here that is one URI, null-terminated for
  // the ^as format, and an empty id.
  const char* uris[] = {r->uri.get(), nullptr};
  // r.release() hands ownership of the Reveal to on_shown.
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         show_items_timeout_ms, nullptr, on_shown, r.release());
}

}  // namespace

Result<void> GioOpener::open_url(std::string_view url) {
  return launch_default(std::string(url).c_str());
}

Result<void> GioOpener::open_path(const std::filesystem::path& path) {
  return open_folder(absolute_path(path));
}

void GioOpener::reveal_item(const std::filesystem::path& path, Done done) {
  auto abs = absolute_path(path);
  sys::GObjectPtr<GFile> file(g_file_new_for_path(abs.c_str()));
  GError* raw = nullptr;
  // The type query fails when the path does not exist. done then gets that GIO error at once, and
  // the bus is never contacted.
  sys::GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                                    G_FILE_QUERY_INFO_NONE, nullptr, &raw));
  if (!info) return done(fail_with(sys::GErrorPtr(raw)));
  auto* r = new Reveal{abs, sys::GCharPtr(g_file_get_uri(file.get())), std::move(done)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, r);
}

}  // namespace kivo_desktop::framework
