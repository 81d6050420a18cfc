/*
 * Finds where the local AI's files lie and whether they are complete. own_ai_folder gives the
 * app's own ai folder, and engine_exe_path reads the engine.ok marker to find the server program.
 * ai_installed checks that this program and the model are files. ai_folder prefers the own folder
 * and falls back to the editions' folders that lie beside it.
 */
#include <system_error>

#include "aifolder/aifolder.h"
#include "framework/app.h"
#include "framework/json_writer.h"
#include "sys/encoding.h"
#include "sys/file.h"

namespace kivo_desktop::ai {
namespace fs = std::filesystem;
namespace {

// `e-` followed by ASCII letters, digits and hyphens only: nothing that leaves the folder.
bool is_engine_folder_name(std::u32string_view name) {
  // "e-" alone passes. Example: "e-cpu" passes, while "e-../x" fails on its dots and slash, so the
  // name never steps out of the folder.
  if (name.size() < 2 || name[0] != U'e' || name[1] != U'-') return false;
  for (char32_t c : name) {
    bool ok = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
              c == U'-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool is_file(const fs::path& path) {
  std::error_code ec;
  // status follows links, so a link to a file counts; any error, a broken link included, gives
  // false.
  auto st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

std::optional<fs::path> own_ai_folder(const framework::App& app) {
  auto base = app.app_local_data_dir();
  // Without a local data folder or an identifier there is no own folder.
  if (base.empty() || app.identifier().empty()) return std::nullopt;
  return base / "ai";
}

fs::path engine_exe_path(const fs::path& folder) {
  auto text =
      sys::read_whole_file(folder / engine_marker_file, sys::File::Mode::read_through_links);
  // Example: a marker holding "e-cuda" and a newline is trimmed and gives
  // folder/e-cuda/llama-server if that is a file. An unreadable or invalid marker falls back to
  // the folder itself.
  if (text && sys::is_valid_utf8(*text)) {
    auto decoded = sys::decode_utf8_lossy(*text);
    auto name = sys::trim_white_space(decoded);
    if (is_engine_folder_name(name)) {
      // Only ASCII is left, so the code points are the bytes.
      std::string ascii(name.begin(), name.end());
      auto inner = folder / ascii / engine_exe_name;
      if (is_file(inner)) return inner;
    }
  }
  return folder / engine_exe_name;
}

bool ai_installed(const fs::path& folder) {
  return is_file(engine_exe_path(folder)) && is_file(folder / model_file);
}

std::optional<fs::path> ai_folder(const framework::App& app) {
  auto own = own_ai_folder(app);
  if (!own) return std::nullopt;
  if (ai_installed(*own)) return own;
  // The own folder is <local data>/<identifier>/ai, so two parent steps reach the local data
  // folder. The checks stop at a root, whose parent is itself.
  auto identifier_dir = own->parent_path();
  if (identifier_dir.empty() || identifier_dir == *own) return std::nullopt;
  auto local_data = identifier_dir.parent_path();
  if (local_data.empty() || local_data == identifier_dir) return std::nullopt;
  for (auto id : edition_identifiers) {
    auto candidate = local_data / id / "ai";
    if (ai_installed(candidate)) return candidate;
  }
  // When nothing is complete, the own folder is still given, so callers know where to install.
  return own;
}

}  // namespace kivo_desktop::ai
