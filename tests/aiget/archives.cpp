#include "aiget/archives.h"

#include <archive.h>
#include <archive_entry.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "support/temp_home.h"

namespace kivo_test {

namespace {

// libarchive encrypts all entries of an archive or none, so a ZIP with a single encrypted
// entry is made with Debian's zip, one entry at a time, in order.
void write_zip_with_zip_tool(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries) {
  auto stage = path.parent_path() / (path.filename().string() + ".stage");
  std::filesystem::create_directories(stage);
  for (const auto& e : entries) {
    if (e.type == ArchiveEntry::Type::link) std::abort();
    if (e.type == ArchiveEntry::Type::folder) {
      std::filesystem::create_directories(stage / e.name);
    } else {
      std::filesystem::create_directories((stage / e.name).parent_path());
      write_file(stage / e.name, e.data);
    }
    std::string cmd = "cd '" + stage.string() + "' && zip -q -D " + (e.encrypted ? "-P secret " : "") + "'" +
                      path.string() + "' '" + e.name + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  std::filesystem::remove_all(stage);
}

}  // namespace

void write_archive(const std::filesystem::path& path, ArchiveKind kind, const std::vector<ArchiveEntry>& entries) {
  bool encrypted = false;
  for (const auto& e : entries) encrypted = encrypted || e.encrypted;
  if (kind == ArchiveKind::zip && encrypted) return write_zip_with_zip_tool(path, entries);
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  if (kind == ArchiveKind::zip) {
    archive_write_set_format_zip(a.get());
  } else {
    archive_write_set_format_pax_restricted(a.get());
    archive_write_add_filter_gzip(a.get());
  }
  if (archive_write_open_filename(a.get(), path.c_str()) != ARCHIVE_OK) std::abort();
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    switch (e.type) {
      case ArchiveEntry::Type::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::Type::folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), 0755);
        break;
      case ArchiveEntry::Type::link:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_perm(entry.get(), 0777);
        archive_entry_set_symlink(entry.get(), e.data.c_str());
        break;
    }
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) {
      std::fprintf(stderr, "archive: %s\n", archive_error_string(a.get()));
      std::abort();
    }
    if (e.type == ArchiveEntry::Type::file && !e.data.empty() &&
        archive_write_data(a.get(), e.data.data(), e.data.size()) != static_cast<la_ssize_t>(e.data.size()))
      std::abort();
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) std::abort();
}

std::string archive_bytes(ArchiveKind kind, const std::vector<ArchiveEntry>& entries) {
  static std::atomic<int> counter{0};
  auto path = std::filesystem::temp_directory_path() /
              ("kivo-archive-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  write_archive(path, kind, entries);
  std::string bytes = read_file(path);
  std::filesystem::remove(path);
  return bytes;
}

}  // namespace kivo_test
