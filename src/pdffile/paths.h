#pragma once
// Path pieces by component, as the PDF commands compare and name paths.
#include <filesystem>
#include <optional>
#include <string>

namespace kivo_desktop::pdffile {

// Component by component, exact; repeated and trailing separators make no difference.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The last component (bytes); none for a root, an empty path or one ending in "..".
std::optional<std::string> path_file_name(const std::filesystem::path& p);
// The path without its last component; none when there is no last component.
std::optional<std::filesystem::path> path_parent(const std::filesystem::path& p);
// The file name without its last extension; a name whose only dot leads keeps it whole.
std::optional<std::string> path_stem(const std::filesystem::path& p);
// The text after the file name's last dot; none when the only dot leads or there is none.
std::optional<std::string> path_extension(const std::filesystem::path& p);
// The file name as text (invalid sequences replaced), empty when there is none.
std::string file_name_string(const std::filesystem::path& p);

}  // namespace kivo_desktop::pdffile
