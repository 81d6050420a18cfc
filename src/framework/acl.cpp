#include "framework/acl.h"

#include <memory>
#include "base/text.h"

#include <glib.h>

namespace kivo_desktop::framework {
namespace {

struct UriFree {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriFree>;

UriPtr parse_uri(std::string_view text) {
  std::string s(text);
  // ENCODED keeps percent escapes in the path, so the prefix is compared against the encoded text;
  // null when the text does not parse.
  return UriPtr(g_uri_parse(s.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

int default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  // GLib reports a missing port as -1, so for other schemes only an address without a port
  // matches.
  return -1;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// One of the entries admits that address in a web view of that label.
bool granted(const std::vector<GrantEntry>& entries, std::string_view address,
             std::string_view label) {
  for (const auto& entry : entries) {
    if (!entry.url.matches(address)) continue;
    for (const auto& w : entry.windows)
      if (label_matches(w, label)) return true;
  }
  return false;
}

}  // namespace

Result<UrlPattern> UrlPattern::parse(std::string_view text) {
  // Only the plain form "scheme://host/path*" is needed.
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return fail("URL pattern without scheme");
  std::string_view rest = text.substr(sep + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return fail("URL pattern without host");
  std::string_view host = rest.substr(0, slash), path = rest.substr(slash);
  // Ports, user info and wildcards in the host are refused.
  if (host.find_first_of(":@*?") != std::string_view::npos)
    return fail("unsupported URL pattern host");
  if (path.empty() || path.back() != '*' || path.find('*') != path.size() - 1)
    return fail("unsupported URL pattern path");
  UrlPattern p;
  p.text_ = std::string(text);
  p.scheme_ = lower(text.substr(0, sep));
  p.host_ = lower(host);
  p.path_prefix_ = std::string(path.substr(0, path.size() - 1));
  return p;
}

bool UrlPattern::matches(std::string_view url) const {
  auto uri = parse_uri(url);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (!scheme || !host || lower(scheme) != scheme_ || lower(host) != host_) return false;
  int port = g_uri_get_port(uri.get());
  if (port != -1 && port != default_port(scheme_)) return false;
  std::string_view path = g_uri_get_path(uri.get());
  if (path.empty()) path = "/";
  return path.starts_with(path_prefix_);
}

bool label_matches(std::string_view pattern, std::string_view label) {
  std::string p(pattern), l(label);
  // GLib's simple patterns, where '*' and '?' are wildcards.
  return g_pattern_match_simple(p.c_str(), l.c_str());
}

void AccessControl::allow(std::string command, GrantEntry entry) {
  allowed_[std::move(command)].push_back(std::move(entry));
}

std::optional<std::string> AccessControl::check(std::string_view command,
                                                std::string_view frame_origin,
                                                std::string_view top_level,
                                                std::string_view label) const {
  auto it = allowed_.find(command);
  // Both addresses are checked against the same command's entries, though each may be admitted by
  // a different entry; an unknown command is refused.
  if (it != allowed_.end() && granted(it->second, frame_origin, label) &&
      granted(it->second, top_level, label))
    return std::nullopt;
  return fmt("Command {} not allowed by ACL", command);
}

}  // namespace kivo_desktop::framework
