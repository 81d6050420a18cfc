#pragma once
// File metadata and whole-file replacement, with the system's error texts.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "sys/file.h"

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

// Replaces the file's content as one step: a new file beside it is written, flushed to the
// disk and renamed over the file's entry, so a failure leaves the old content whole. The new
// file keeps the mode of a regular file it replaces. A link at path is replaced itself;
// its target is never written.
Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view bytes);
// The same with the content and the permission bits of an open file.
Result<void> replace_file_with_copy(const std::filesystem::path& path, const File& source);

}  // namespace kivo_desktop::sys
