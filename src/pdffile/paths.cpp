/*
 * Splits paths as text at '/' and answers questions about the components without touching the file
 * system: equality, last component, parent, stem and extension. split drops empty components and
 * any '.' other than a leading one in a relative path, so "a//b/./" and "a/b" compare equal. ".."
 * is kept as it stands and never resolved. The name helpers build on path_file_name, and stem and
 * extension split that name at its last dot.
 */
#include "pdffile/paths.h"

#include <string_view>
#include <vector>

#include "sys/encoding.h"
#include "workfolder/transfer.h"

namespace kivo_desktop::pdffile {
namespace {

struct Parts {
  bool rooted = false;
  std::vector<std::string_view> names;  // no empty ones, no "." after the first
};

Parts split(std::string_view s) {
  Parts parts;
  parts.rooted = s.starts_with('/');
  std::size_t at = 0;
  // With <= the piece after the last '/' is visited too. For "/a/b" the empty leading piece is
  // skipped and the result is rooted with names {a,b}.
  while (at <= s.size()) {
    std::size_t end = s.find('/', at);
    if (end == std::string_view::npos) end = s.size();
    auto name = s.substr(at, end - at);
    // A leading "." names the current folder; elsewhere it adds nothing.
    bool leading = !parts.rooted && at == 0;
    if (!name.empty() && (name != "." || leading)) parts.names.push_back(name);
    at = end + 1;
  }
  return parts;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto pa = split(a.native()), pb = split(b.native());
  // The root flag is compared too, so "/a" and "a" differ even though their names match.
  return pa.rooted == pb.rooted && pa.names == pb.names;
}

std::optional<std::string> path_file_name(const std::filesystem::path& p) {
  auto parts = split(p.native());
  if (parts.names.empty()) return std::nullopt;
  auto last = parts.names.back();
  // A last "." occurs only when the whole path is ".", so "." and "x/.." both have no file name.
  if (last == ".." || last == ".") return std::nullopt;
  return std::string(last);
}

std::optional<std::filesystem::path> path_parent(const std::filesystem::path& p) {
  std::string_view s = p.native();
  auto parts = split(s);
  if (parts.names.empty()) return std::nullopt;
  // Everything before the last component, without the separators that end it.
  auto last = parts.names.back();
  // The names are views into s, so the pointer difference is the last component's offset. "/a//b/"
  // cuts at 4, giving "/a//", and the trim gives "/a".
  auto cut = static_cast<std::size_t>(last.data() - s.data());
  std::string_view rest = s.substr(0, cut);
  while (rest.size() > 1 && rest.ends_with('/')) rest.remove_suffix(1);
  return std::filesystem::path(std::string(rest));
}

namespace {
// (stem, extension) of a file name, split at its last dot unless that dot leads.
std::pair<std::string, std::optional<std::string>> split_name(const std::string& name) {
  auto dot = name.rfind('.');
  // ".hidden" has no extension, while "a." gives stem "a" and an empty but present extension.
  if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}
}  // namespace

std::optional<std::string> path_stem(const std::filesystem::path& p) {
  auto name = path_file_name(p);
  if (!name) return std::nullopt;
  return split_name(*name).first;
}

std::optional<std::string> path_extension(const std::filesystem::path& p) {
  auto name = path_file_name(p);
  if (!name) return std::nullopt;
  return split_name(*name).second;
}

std::string file_name_string(const std::filesystem::path& p) {
  auto name = path_file_name(p);
  return name ? sys::utf8_lossy(*name) : std::string();
}

}  // namespace kivo_desktop::pdffile
