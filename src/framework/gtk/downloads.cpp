#include "framework/gtk/downloads.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "framework/gtk/web_window.h"
#include "sys/no_replace.h"

namespace kivo_desktop::framework::gtk {
namespace {

constexpr char place_key[] = "kivo-download-place";
constexpr char private_prefix[] = ".kivo-download-";

// Where a download is written while it runs, and the name it should get when complete.
// WebKit replaces files of the destination's name and of names derived from it, and
// deletes a destination it could not create, so it only ever writes in a new folder of
// ours beside the wanted name.
struct Place {
  std::filesystem::path folder;
  std::filesystem::path wanted;
  bool failed = false;
};

Place* place_of(WebKitDownload* download) {
  return static_cast<Place*>(g_object_get_data(G_OBJECT(download), place_key));
}

bool plain_name(const std::filesystem::path& name) {
  return !name.empty() && name != "." && name != "..";
}

std::filesystem::path download_proposal(const char* suggested) {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::filesystem::path base = dir ? dir : g_get_home_dir();
  return base / std::filesystem::path(suggested ? suggested : "").filename();
}

void on_failed(WebKitDownload* download, GError*, gpointer) noexcept {
  if (Place* place = place_of(download)) place->failed = true;
}

// Also called after a failure.
void on_finished(WebKitDownload* download, gpointer) noexcept {
  Place* place = place_of(download);
  if (!place) return;
  if (!place->failed) {
    // A file that cannot be placed stays where it is rather than being lost.
    if (!sys::move_to_free_name(place->folder / place->wanted.filename(), place->wanted)) return;
  }
  std::error_code ec;
  std::filesystem::remove_all(place->folder, ec);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) noexcept {
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto* window =
      view ? static_cast<GtkWebWindow*>(g_object_get_data(G_OBJECT(view), "kivo-window")) : nullptr;
  DownloadRequest request{webkit_uri_request_get_uri(webkit_download_get_request(download)),
                          download_proposal(suggested).string()};
  if (window && window->spec().on_download) window->spec().on_download(request);
  std::filesystem::path wanted = request.destination;
  auto folder = plain_name(wanted.filename())
                    ? sys::create_private_folder(wanted.parent_path(), private_prefix)
                    : fail("no file name");
  if (!folder) {
    webkit_download_cancel(download);
    return TRUE;
  }
  g_object_set_data_full(G_OBJECT(download), place_key, new Place{*folder, wanted},
                         [](gpointer p) noexcept { delete static_cast<Place*>(p); });
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  webkit_download_set_destination(download, (*folder / wanted.filename()).c_str());
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) noexcept {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

void watch_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace kivo_desktop::framework::gtk
