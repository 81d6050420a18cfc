#pragma once
// File-system services: metadata, links, canonical paths, folders, renames and listings.
// Every failure is the system's text in the form of os_error_text.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"

namespace kivo_desktop::sys {

struct FileMeta {
  bool dir = false;
  bool file = false;     // a regular file
  bool link = false;     // only when links are not followed
  std::uint64_t size = 0;
  std::uint64_t at = 0;  // last write, whole milliseconds since 1970, rounded down; 0 before
  bool before_1970 = false;  // the last write lies before 1970-01-01 00:00 UTC
};

// Milliseconds since 1970 of a time in seconds and nanoseconds, rounded down; 0 before 1970.
std::uint64_t millis_since_1970(std::int64_t seconds, std::int64_t nanoseconds);

// The error is "<reason> (os error N)".
Result<FileMeta> metadata(const std::filesystem::path& p, bool follow_links);
// True when p itself is a symbolic link (the link is not followed).
bool is_link(const std::filesystem::path& p);
// True when p names a folder, links followed.
bool is_folder(const std::filesystem::path& p);

// This program's own file, every link on the way resolved.
Result<std::filesystem::path> executable_path();
// The final path after every link on the way is resolved; p must exist.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& p);
// Creates p and every missing folder above it; an existing folder is no failure.
Result<void> create_folders(const std::filesystem::path& p);
// Renames from over to, replacing a file of that name.
Result<void> replace_rename(const std::filesystem::path& from, const std::filesystem::path& to);
Result<void> remove_folder(const std::filesystem::path& p);  // empty folders only
Result<void> remove_file(const std::filesystem::path& p);

struct FolderEntry {
  std::string name;  // the raw bytes of the name
  FileMeta meta;     // links not followed
};
// Calls each for every entry but "." and "..", in the system's order. Entries whose
// metadata cannot be read are skipped. Fails only when the folder cannot be opened.
Result<void> list_folder(const std::filesystem::path& p,
                         const std::function<void(const FolderEntry&)>& each);

}  // namespace kivo_desktop::sys
