#pragma once
// Engine archives for the tests, written with libarchive.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kivo_test {

struct ArchiveEntry {
  enum class Type { file, folder, link };
  std::string name;
  std::string data;  // file bytes, or the link target
  Type type = Type::file;
  bool encrypted = false;
};

enum class ArchiveKind { zip, tar_gz };

void write_archive(const std::filesystem::path& path, ArchiveKind kind,
                   const std::vector<ArchiveEntry>& entries);
std::string archive_bytes(ArchiveKind kind, const std::vector<ArchiveEntry>& entries);

// Changes to a written ZIP archive that no ZIP writer makes, standing for damaged or crafted
// archives. Entry i is the i-th record of the central directory.
void zip_set_declared_size(std::string& zip, std::size_t i, std::uint32_t size);
void zip_set_crc(std::string& zip, std::size_t i, std::uint32_t crc);
// The central directory's records in reverse order; the entries' data stays where it is.
void zip_reverse_central_directory(std::string& zip);
// The last record leaves the central directory; its entry stays in the file.
void zip_unlist_last(std::string& zip);

}  // namespace kivo_test
