/*
 * Keeps two JSON lists of PDF paths in the application-data folder: a recent list capped at
 * recent_limit and a made list capped at made_limit. It also derives the page's recent rows and
 * their keys from paths. Every update reads the whole list with read_path_list, moves the new
 * paths to the front with put_in_front and writes it back with save_path_list. Because a read that
 * fails gives an empty list, a damaged list file is overwritten by just the new entries on the
 * next update. is_own_copy combines the session copies kept in memory with the made list.
 */
#include "pdffile/lists.h"

#include <ranges>
#include <span>
#include <system_error>

#include <nlohmann/json.hpp>

#include "framework/json_writer.h"
#include "pdffile/opened.h"
#include "pdffile/paths.h"
#include "sys/encoding.h"
#include "sys/file.h"
#include "sys/fs.h"
#include "sys/replace_file.h"
#include "workfolder/transfer.h"

namespace kivo_desktop::pdffile {
namespace {

std::optional<std::filesystem::path> list_path(const framework::App& app, const char* name) {
  auto dir = app.app_data_dir();
  // There is no list path when the data folder or the app identifier is unknown, and every caller
  // then skips both reading and writing.
  if (dir.empty() || app.identifier().empty()) return std::nullopt;
  return dir / name;
}

// Where the list is written: a list that is a link is written at the link's target, so the
// link stays; one whose target is missing or not a regular file is left alone.
std::optional<std::filesystem::path> write_target(const std::filesystem::path& file) {
  if (!sys::is_link(file)) return file;
  auto target = sys::canonical_path(file);
  if (!target) return std::nullopt;
  auto meta = sys::metadata(*target, true);
  if (!meta || !meta->file) return std::nullopt;
  return *target;
}

void add_to_list(const std::filesystem::path& file, const PathList& paths, std::size_t limit) {
  // Read, change, write: an unreadable or malformed file counts as empty here, so it is replaced
  // rather than merged.
  auto list = read_path_list(file);
  put_in_front(list, paths, limit);
  save_path_list(file, list);
}

}  // namespace

std::optional<std::filesystem::path> recent_list_path(const framework::App& app) {
  return list_path(app, recent_file_name);
}

std::optional<std::filesystem::path> made_list_path(const framework::App& app) {
  return list_path(app, made_file_name);
}

PathList read_path_list(const std::filesystem::path& file) {
  // Only a regular file is read, and without waiting: a pipe in the list's place would
  // otherwise stall the main thread.
  auto opened = sys::File::open(file, sys::File::Mode::read_through_links);
  if (!opened) return {};
  auto size = opened->size();
  if (!size) return {};
  std::string text(static_cast<std::size_t>(*size), '\0');
  auto bytes = std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
  if (!opened->read_exact_at(0, bytes)) return {};
  // With exceptions turned off, nlohmann returns a discarded value for malformed text instead of
  // throwing.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return {};
  PathList list;
  list.reserve(doc.size());
  for (const auto& item : doc) {
    // One non-string element discards the whole list, unlike a NUL, which drops only its own
    // entry.
    if (!item.is_string()) return {};
    // A NUL cannot be part of a path: that entry alone is dropped, the others stay.
    const auto& entry = item.get_ref<const std::string&>();
    if (entry.find('\0') == std::string::npos) list.emplace_back(entry);
  }
  return list;
}

void save_path_list(const std::filesystem::path& file, const PathList& list) {
  std::error_code ec;
  // Folder errors are ignored here; a missing folder makes the later replace fail, and that
  // failure is ignored too.
  std::filesystem::create_directories(file.parent_path(), ec);
  std::string text = "[";
  for (const auto& p : list) {
    // One path that is not UTF-8 abandons the whole write and leaves the file as it was, since
    // JSON strings carry UTF-8 only.
    if (!sys::is_valid_utf8(p.native())) return;
    if (text.size() > 1) text += ',';
    framework::append_json_string(text, p.native());
  }
  text += ']';
  if (auto target = write_target(file)) (void)sys::replace_file_contents(*target, text);
}

void put_in_front(PathList& list, const PathList& paths, std::size_t limit) {
  // The loop goes in reverse so the first path ends up first. For list [c,a] and paths {a,b}: b
  // gives [b,c,a], then a is removed and reinserted, giving [a,b,c].
  for (const auto& path : std::views::reverse(paths)) {
    std::erase_if(list, [&](const auto& held) { return same_path(held, path); });
    list.insert(list.begin(), path);
  }
  // The cut comes after the inserts, so the new paths always survive and the oldest tail entries
  // are dropped.
  if (list.size() > limit) list.resize(limit);
}

PathList load_recent_pdfs(const framework::App& app) {
  auto file = recent_list_path(app);
  return file ? read_path_list(*file) : PathList{};
}

PathList load_made_pdfs(const framework::App& app) {
  auto file = made_list_path(app);
  return file ? read_path_list(*file) : PathList{};
}

void add_recent_pdfs(framework::App& app, const PathList& paths) {
  if (auto file = recent_list_path(app)) add_to_list(*file, paths, recent_limit);
}

void note_made_pdf(framework::App& app, const std::filesystem::path& path) {
  // Only paths reserved in this run enter the made list, so an arbitrary path can never be added
  // to it here.
  if (!is_session_copy(path)) return;
  if (auto file = made_list_path(app)) add_to_list(*file, {path}, made_limit);
}

bool is_own_copy(const framework::App& app, const std::filesystem::path& path) {
  // The in-memory check comes first and avoids reading the made list from disk.
  if (is_session_copy(path)) return true;
  for (const auto& made : load_made_pdfs(app))
    if (same_path(made, path)) return true;
  return false;
}

std::string pdf_key(const std::filesystem::path& path) {
  constexpr std::uint64_t offset_basis = 14695981039346656037ull;
  constexpr std::uint64_t prime = 1099511628211ull;
  std::uint64_t h = offset_basis;
  // The hash runs over the lossy text, so paths that differ only in invalid bytes, each replaced
  // by U+FFFD, get the same key.
  for (unsigned char c : sys::utf8_lossy(path.native())) {
    h ^= c;
    h *= prime;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string key(16, '0');
  // Digits are filled from the right, four bits at a time, so the most significant nibble comes
  // first and the key is always 16 characters.
  for (int i = 15; i >= 0; --i, h >>= 4) key[static_cast<std::size_t>(i)] = hex[h & 0xF];
  return key;
}

bool is_pdf_file(const std::filesystem::path& path) {
  auto ext = path_extension(path);
  if (!ext || ext->size() != 3) return false;
  for (std::size_t i = 0; i < 3; ++i)
    if (((*ext)[i] | 0x20) != "pdf"[i]) return false;
  // The name is checked first, so a name without a PDF extension costs no file-system call.
  auto meta = sys::metadata(path, true);
  return meta && meta->file;
}

std::vector<RecentEntry> recent_entries(const PathList& paths) {
  std::vector<RecentEntry> rows;
  for (const auto& p : paths) {
    // Missing files, folders and files stamped before 1970 give no row; the rows keep the list's
    // order.
    if (!is_pdf_file(p)) continue;
    auto meta = sys::metadata(p, true);
    if (!meta || meta->before_1970) continue;
    auto name = path_file_name(p);
    if (!name) continue;
    rows.push_back({pdf_key(p), sys::utf8_lossy(*name), meta->size, meta->at});
  }
  return rows;
}

}  // namespace kivo_desktop::pdffile
