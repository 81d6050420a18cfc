#pragma once
// The engine archive, entry by entry: a ZIP archive in central-directory order, or a
// gzip-compressed tar archive in stored order.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"

namespace kivo_desktop::ai {

struct ArchiveEntry {
  enum class Kind { file, folder, link, other };
  std::string name;  // as stored
  Kind kind = Kind::file;
  std::uint64_t size = 0;   // the declared uncompressed size
  std::string link_target;  // links only
};

// Reader texts the engine unpacking reports as they are.
inline constexpr char encrypted_text[] = "Password required to decrypt file";
inline constexpr char checksum_text[] = "Invalid checksum";
inline constexpr char too_large_text[] = "File is larger than its declared uncompressed size";

class EngineArchive {
 public:
  virtual ~EngineArchive() = default;
  // Opens the next entry for reading; none after the last. Failure: the reader's text.
  virtual Result<std::optional<ArchiveEntry>> next() = 0;
  // Up to buffer.size() decompressed bytes of the open entry; 0 at its end. The ZIP reader
  // checks the entry's CRC-32 when its data has been read to the end.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

// Opens the archive file: the system's text when it cannot be opened, the reader's text when
// it is no readable archive.
Result<std::unique_ptr<EngineArchive>> open_engine_archive(const std::filesystem::path& path);

}  // namespace kivo_desktop::ai
