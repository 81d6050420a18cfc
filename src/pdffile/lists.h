#pragma once
// The recent and made lists: JSON arrays of paths in the application-data folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace kivo_desktop::pdffile {

inline constexpr std::size_t recent_limit = 30;
inline constexpr std::size_t made_limit = 500;
inline constexpr char recent_file_name[] = "recent-pdf.json";
inline constexpr char made_file_name[] = "made-pdf.json";

using PathList = std::vector<std::filesystem::path>;

std::optional<std::filesystem::path> recent_list_path(const framework::App& app);
std::optional<std::filesystem::path> made_list_path(const framework::App& app);

// A list file's paths; empty when the file is missing, unreadable, not a regular file (links
// followed) or not an array of strings. A string holding a NUL is left out.
PathList read_path_list(const std::filesystem::path& file);
// Writes the list compact, replacing the file as one step with its mode kept; a list that is
// a link is written at its target. Stops when a path is not UTF-8. Failures are ignored.
void save_path_list(const std::filesystem::path& file, const PathList& list);
// Puts the paths at the front in their order (an equal held entry moves), then cuts to limit.
void put_in_front(PathList& list, const PathList& paths, std::size_t limit);

PathList load_recent_pdfs(const framework::App& app);
PathList load_made_pdfs(const framework::App& app);
// Moves a copy reserved in this run to the front of the made list.
void note_made_pdf(framework::App& app, const std::filesystem::path& path);
// A copy that the program reserved, in this run or (by the made list) an earlier one.
bool is_own_copy(const framework::App& app, const std::filesystem::path& path);

// 64-bit FNV-1a of the path's text, as 16 lower-case hexadecimal digits.
std::string pdf_key(const std::filesystem::path& path);
// An existing file, not a folder, whose extension is "pdf" in any letter case.
bool is_pdf_file(const std::filesystem::path& path);

struct RecentEntry {
  std::string key;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t at = 0;
};
// Rows for the paths that are PDF files written after 1970, in list order.
std::vector<RecentEntry> recent_entries(const PathList& paths);

}  // namespace kivo_desktop::pdffile
