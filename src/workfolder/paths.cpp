/*
 * Maps page paths onto the user's working folder. A textual check splits the path and vets each
 * component without touching the disk. Resolution then joins the result under the canonical work
 * root and confirms on disk that the parent resolves inside that root and that the target is not a
 * link. Components with reserved characters, device names, control characters, or a trailing dot
 * or blank are refused. With create_parents, the nearest existing ancestor is checked before any
 * folder is made.
 */
#include <algorithm>
#include <array>

#include "framework/app.h"
#include "sys/encoding.h"
#include "sys/folders.h"
#include "sys/fs.h"
#include "workfolder/paths.h"

namespace kivo_desktop::workfolder {
namespace {

// A path is refused above 400 bytes, above 6 components, or with a component above 160 bytes.
constexpr std::size_t max_path_bytes = 400;
constexpr std::size_t max_components = 6;
constexpr std::size_t max_component_bytes = 160;
constexpr std::string_view work_folder_name = "Kivo";
constexpr std::string_view forbidden_chars = "<>:\"|?*";
constexpr std::array<std::string_view, 11> device_names = {
    "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};

// Only the part before the first dot counts, and letters are uppercased: "nul.txt" and "Com1.log"
// match, "CONSOLE" does not.
bool is_device_name(std::string_view component) {
  std::string stem(component.substr(0, component.find('.')));
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return std::ranges::find(device_names, stem) != device_names.end();
}

// Callers pass only non-empty components, which front and back require.
bool plain_component_ok(std::string_view c) {
  if (c.size() > max_component_bytes) return false;
  if (c.front() == '.' || c.back() == '.' || c.back() == ' ') return false;
  for (std::string_view rest = c; !rest.empty();) {
    auto [cp, used, ok] = sys::next_utf8(rest);
    if (!ok) return false;  // not text at all
    // Refuses C0 controls, DEL and C1 controls.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    // Only ASCII code points are looked up, so a multi-byte character never matches the forbidden
    // set.
    if (cp < 0x80 && forbidden_chars.find(static_cast<char>(cp)) != std::string_view::npos)
      return false;
    rest.remove_prefix(used);
  }
  return !is_device_name(c);
}

}  // namespace

// mismatch walks both paths component by component. With root /h/Kivo, /h/Kivo/a passes, while
// /h/Kivo2 fails because Kivo and Kivo2 differ as whole components.
bool lies_inside(const std::filesystem::path& p, const std::filesystem::path& root) {
  auto [root_end, p_at] = std::ranges::mismatch(root, p);
  return root_end == root.end();
}

Result<std::filesystem::path> work_root(const framework::App&) {
  // Known folders come from the user's session, the same for every application.
  auto base = sys::known_folder(sys::KnownFolder::documents);
  // Falls back to the home folder when there is no Documents folder.
  if (!base) base = sys::known_folder(sys::KnownFolder::home);
  if (!base) return fail("no Documents folder");
  auto folder = *base / work_folder_name;
  if (auto made = sys::create_folders(folder); !made) return fail(made.error());
  // Canonical, so that it compares directly with the canonical parents in resolve_rel_path.
  return sys::canonical_path(folder);
}

Result<std::string> check_rel_path(std::string_view page_path) {
  std::string text(page_path);
  // Normalizing first makes both separators split pieces; the length stays the same for the
  // 400-byte test.
  std::ranges::replace(text, '\\', '/');
  if (text.empty() || text.size() > max_path_bytes) return fail("bad path");
  // A leading separator is a root, a UNC start or another prefix; a drive's colon is
  // refused with the other forbidden characters.
  if (text.front() == '/') return fail("bad path");
  std::string joined;
  std::size_t count = 0;
  std::size_t start = 0;
  // first is cleared after every piece, skipped ones too, so "./a" is refused while "a/./b"
  // becomes "a/b". Empty pieces from "a//b" or a trailing '/' are dropped.
  for (bool first = true; start <= text.size(); first = false) {
    std::size_t end = std::min(text.find('/', start), text.size());
    std::string_view piece = std::string_view(text).substr(start, end - start);
    // When end reaches the text's size, start passes it and the loop ends after the last piece.
    start = end + 1;
    if (piece.empty()) continue;
    if (piece == ".") {
      if (first) return fail("bad path");
      continue;
    }
    if (piece == ".." || !plain_component_ok(piece)) return fail("bad path");
    if (++count > max_components) return fail("bad path");
    if (!joined.empty()) joined.push_back('/');
    joined += piece;
  }
  if (count == 0) return fail("bad path");
  return joined;
}

Result<std::filesystem::path> resolve_rel_path(const framework::App& app,
                                               std::string_view page_path, bool create_parents) {
  auto root = work_root(app);
  if (!root) return root;
  auto rel = check_rel_path(page_path);
  if (!rel) return fail(rel.error());
  auto target = *root / *rel;
  auto parent = target.parent_path();

  if (create_parents) {
    auto nearest = parent;
    // Walks up to the nearest existing folder; the second test stops at the filesystem root, which
    // is its own parent.
    while (!sys::is_folder(nearest) && nearest != nearest.parent_path())
      nearest = nearest.parent_path();
    auto canonical = sys::canonical_path(nearest);
    // Checked before anything is made, so an existing ancestor that resolves outside the root
    // causes no folder to be created.
    if (!canonical || !lies_inside(*canonical, *root)) return fail("bad path");
    if (auto made = sys::create_folders(parent); !made) return fail(made.error());
  }

  // Resolves links in the parent after any creation; a missing parent gives "not found".
  auto canonical_parent = sys::canonical_path(parent);
  if (!canonical_parent) return fail("not found");
  if (!lies_inside(*canonical_parent, *root)) return fail("bad path");
  // The parent check leaves the last component unresolved, so a link there is refused outright.
  if (sys::is_link(target)) return fail("bad path");
  return target;
}

}  // namespace kivo_desktop::workfolder
