#pragma once
// An open file with positioned, whole reads and writes. Links are never followed at the
// last component; the descriptor is closed by its owner.
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "framework/result.h"

namespace kivo_desktop::sys {

class File {
 public:
  enum class Mode {
    read,               // an existing regular file, read only
    write_existing,     // an existing regular file, neither created nor shortened
    create_truncate,    // created, or an existing one cut to length 0
  };
  // Only regular files open; anything else (a folder, a pipe) fails with the system's text.
  static Result<File> open(const std::filesystem::path& p, Mode mode);

  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  Result<std::uint64_t> size() const;
  // Moves to offset (as the system's signed position) and fills out completely.
  Result<void> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out);
  Result<void> write_all_at(std::uint64_t offset, std::span<const std::uint8_t> data);
  // Flushes the file's data to the disk.
  Result<void> flush();

 private:
  explicit File(int fd) : fd_(fd) {}
  Result<void> seek(std::uint64_t offset);
  int fd_ = -1;
};

}  // namespace kivo_desktop::sys
