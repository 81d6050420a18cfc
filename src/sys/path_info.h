#pragma once
// File metadata and whole-file replacement, with the system's error texts.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "framework/result.h"

namespace kivo_desktop::sys {

struct PathInfo {
  bool is_dir = false;
  bool is_file = false;  // a regular file
  std::uint64_t size = 0;
  bool before_1970 = false;    // last write lies before 1970-01-01 00:00 UTC
  std::uint64_t mtime_ms = 0;  // whole milliseconds since 1970, rounded down; 0 before 1970
};

// Metadata with links followed; the error is "<reason> (os error N)".
Result<PathInfo> path_info(const std::filesystem::path& path);

// Replaces the file's content as one step: a temporary file in the same folder is written,
// flushed to the disk and renamed over the file, so a failure leaves the old content whole.
Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kivo_desktop::sys
