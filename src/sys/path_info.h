#pragma once
// File metadata, range reads and whole-file replacement, with the system's error texts.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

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

// A file opened for reading only; closed by its destructor.
class ReadOnlyFile {
 public:
  static Result<ReadOnlyFile> open(const std::filesystem::path& path);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
  ~ReadOnlyFile();

  // The open file's length.
  Result<std::uint64_t> size() const;
  // Positions the file at `at` and reads exactly `count` bytes.
  Result<std::vector<std::uint8_t>> read_exact_at(std::uint64_t at, std::uint64_t count) const;

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Replaces the file's content as one step: a temporary file in the same folder is written,
// flushed to the disk and renamed over the file, so a failure leaves the old content whole.
Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kivo_desktop::sys
