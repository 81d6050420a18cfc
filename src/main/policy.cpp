#include "main/policy.h"

#include <filesystem>
#include <string_view>

#include "framework/app.h"
#include "main/build_config.h"
#include "sys/folders.h"

namespace kivo_desktop::main {
namespace {

constexpr std::string_view allow_list[] = {
    build::platform_host,        build::preview_host,         build::database_host,
    build::microsoft_login_host, build::google_accounts_host,
};
constexpr std::string_view always_allowed_schemes[] = {"about", "blob", "data"};
constexpr char download_fallback_name[] = "Kivo-download";

bool host_matches(std::string_view host, std::string_view entry) {
  // An unset entry would otherwise match hostless addresses and names ending in a dot.
  if (entry.empty()) return false;
  if (host == entry) return true;
  return host.size() > entry.size() && host.ends_with(entry) &&
         host[host.size() - entry.size() - 1] == '.';
}

// Refused addresses go to the system's handler; a failure there changes nothing.
// Local files are never handed over: any https page may load in the window, and
// opening a file address would let it start local content.
void hand_to_system(framework::App& app, const framework::Url& url) {
  if (url.scheme == "file") return;
  (void)app.opener().open_url(url.text);
}

}  // namespace

bool allowed_url(const framework::Url& url) {
  if (url.scheme == "https") {
    for (std::string_view entry : allow_list)
      if (host_matches(url.host, entry)) return true;
    return false;
  }
  for (std::string_view scheme : always_allowed_schemes)
    if (url.scheme == scheme) return true;
  return false;
}

bool navigation_policy(framework::App& app, const framework::Url& url) {
  if (url.scheme == "https") return true;
  if (allowed_url(url)) return true;
  hand_to_system(app, url);
  return false;
}

bool new_window_policy(framework::App& app, const framework::Url& url) {
  if (allowed_url(url)) return true;
  hand_to_system(app, url);
  return false;
}

bool download_policy(framework::App&, framework::DownloadRequest& request) {
  auto downloads = sys::known_folder(sys::KnownFolder::downloads);
  if (!downloads) return true;
  std::filesystem::path name = std::filesystem::path(request.destination).filename();
  // The proposed name comes from the server: "." or ".." would leave the folder.
  if (name.empty() || name == "." || name == "..") name = download_fallback_name;
  request.destination = (*downloads / name).string();
  return true;
}

}  // namespace kivo_desktop::main
