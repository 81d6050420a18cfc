#pragma once
// Engine archives for the tests, written with libarchive.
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

void write_archive(const std::filesystem::path& path, ArchiveKind kind, const std::vector<ArchiveEntry>& entries);
std::string archive_bytes(ArchiveKind kind, const std::vector<ArchiveEntry>& entries);

}  // namespace kivo_test
