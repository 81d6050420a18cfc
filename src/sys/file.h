#pragma once
// An open file with positioned, whole reads and writes. Links are not followed at the last
// component unless the mode says so; the descriptor is closed by its owner.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "base/result.h"
#include "sys/handles.h"

namespace kivo_desktop::sys {

class File {
 public:
  enum class Mode {
    read,               // an existing regular file, read only
    read_through_links, // the same, a link at the last component followed
    write_existing,     // an existing regular file, neither created nor shortened
    create_truncate,    // created, or an existing one cut to length 0
    create_fresh,       // a new file; another entry of that name is removed first, but a
                        // link or a folder there is refused
  };
  // Only regular files open; anything else (a folder, a pipe) fails with the system's text.
  static Result<File> open(const std::filesystem::path& p, Mode mode);

  Result<std::uint64_t> size() const;
  // The permission bits of the file's mode (those of 07777).
  Result<std::uint32_t> permission_bits() const;
  // Fills out completely from offset, leaving the file's own position alone. Offsets from
  // 2^63 on are no positions for the system and fail even for an empty out.
  Result<void> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Fills out from offset as far as the file goes: fewer bytes only at its end.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  Result<void> write_all_at(std::uint64_t offset, std::span<const std::uint8_t> data);
  // Flushes the file's data to the disk.
  Result<void> flush();
  // Closes the file now; a failure may mean lost data. Nothing else may follow.
  Result<void> close();

 private:
  explicit File(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The whole content of a regular file, opened in a read mode.
Result<std::string> read_whole_file(const std::filesystem::path& p, File::Mode mode);

}  // namespace kivo_desktop::sys
