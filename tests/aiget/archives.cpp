/*
 * Builds ZIP and gzip-compressed tar archives for the tests with libarchive, falling back to the
 * external zip command when any ZIP entry must be encrypted. write_archive writes to a path, and
 * archive_bytes returns the bytes by writing a uniquely named temporary file, reading it back and
 * removing it. The patching functions parse the ZIP end-of-central-directory record to find the
 * central directory records, then overwrite one field in a record and its local header, or rebuild
 * the directory from another list of records and correct the counts and size in the end record.
 * Every failure aborts the process instead of returning an error.
 */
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
void write_zip_with_zip_tool(const std::filesystem::path& path,
                             const std::vector<ArchiveEntry>& entries) {
  // The stage folder sits beside the archive; the command runs inside it with the relative entry
  // name, so the archive stores the names as given.
  auto stage = path.parent_path() / (path.filename().string() + ".stage");
  std::filesystem::create_directories(stage);
  // One zip call per entry appends to the same archive, so entry order is kept, and -P is passed
  // only for entries marked encrypted.
  for (const auto& e : entries) {
    // Links are not handled on this path and abort.
    if (e.type == ArchiveEntry::Type::link) std::abort();
    if (e.type == ArchiveEntry::Type::folder) {
      std::filesystem::create_directories(stage / e.name);
    } else {
      std::filesystem::create_directories((stage / e.name).parent_path());
      write_file(stage / e.name, e.data);
    }
    std::string cmd = "cd '" + stage.string() + "' && zip -q -D " +
                      (e.encrypted ? "-P secret " : "") + "'" + path.string() + "' '" + e.name +
                      "'";
    // A nonzero exit status of the shell or zip aborts the process.
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  std::filesystem::remove_all(stage);
}

// Reads four bytes little-endian, from the highest byte down; bytes 01 02 03 04 give 0x04030201.
// at() throws when the read would pass the end of the string.
std::uint32_t get32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k)
    v = (v << 8) | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(k)));
  return v;
}
// Reads two bytes little-endian; bytes 34 12 give 0x1234.
std::uint16_t get16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b.at(at)) |
                                    static_cast<unsigned char>(b.at(at + 1)) << 8);
}
// Writes four bytes little-endian; the cast to char keeps only the low 8 bits of each shift.
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k)
    b.at(at + static_cast<std::size_t>(k)) = static_cast<char>(v >> (8 * k));
}
void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<char>(v);
  b.at(at + 1) = static_cast<char>(v >> 8);
}

// Offsets into the archive string, plus copies of the directory records in directory order.
struct Central {
  std::size_t end;                    // the end-of-central-directory record
  std::size_t start;                  // the first record
  std::vector<std::string> records;   // each whole
};

Central central(const std::string& zip) {
  Central c;
  // rfind finds the last occurrence of the end record's signature, since that record sits at the
  // tail; none found aborts.
  c.end = zip.rfind(std::string("PK\x05\x06", 4));
  if (c.end == std::string::npos) std::abort();
  // In the end record, offset 16 holds where the directory starts and offset 10 the total number
  // of records.
  c.start = get32(zip, c.end + 16);
  std::size_t at = c.start;
  for (std::uint16_t n = get16(zip, c.end + 10); n > 0; --n) {
    // Each record has 46 fixed bytes followed by the name, extra field and comment, whose lengths
    // are at offsets 28, 30 and 32; a 10-byte name with no extra or comment gives 56 bytes.
    std::size_t length = 46u + get16(zip, at + 28) + get16(zip, at + 30) + get16(zip, at + 32);
    c.records.push_back(zip.substr(at, length));
    at += length;
  }
  return c;
}

// Everything before the directory and the whole end record, comment included, is kept; the new
// records take the old directory's place at the same start offset, so offset 16 needs no change.
void replace_central(std::string& zip, const Central& c, const std::vector<std::string>& records) {
  std::string joined;
  for (const auto& r : records) joined += r;
  std::string end = zip.substr(c.end);
  // Offsets 8 and 10 hold the record counts for this disk and in total, and offset 12 holds the
  // directory's size in bytes.
  put16(end, 8, static_cast<std::uint16_t>(records.size()));
  put16(end, 10, static_cast<std::uint16_t>(records.size()));
  put32(end, 12, static_cast<std::uint32_t>(joined.size()));
  zip = zip.substr(0, c.start) + joined + end;
}

// Sets a field of record i and, where the local header carries it (no data descriptor), there too.
void set_field(std::string& zip, std::size_t i, std::size_t central_at, std::size_t local_at,
               std::uint32_t v) {
  // The directory is parsed again on each call, and record i is found by adding the lengths of the
  // records before it.
  Central c = central(zip);
  std::size_t record = c.start;
  for (std::size_t k = 0; k < i; ++k) record += c.records.at(k).size();
  put32(zip, record + central_at, v);
  // Offset 42 of a central record holds its local header's offset; bit 3 (0x8) of the local flags
  // at offset 6 means the CRC and sizes follow the data in a descriptor, so the local header is
  // then left unchanged.
  std::size_t local = get32(zip, record + 42);
  if ((get16(zip, local + 6) & 0x8) == 0) put32(zip, local + local_at, v);
}

}  // namespace

void zip_set_declared_size(std::string& zip, std::size_t i, std::uint32_t size) {
  // Offsets 24 in the central record and 22 in the local header hold the uncompressed size.
  set_field(zip, i, 24, 22, size);
}
void zip_set_crc(std::string& zip, std::size_t i, std::uint32_t crc) {
  // Offsets 16 in the central record and 14 in the local header hold the CRC-32.
  set_field(zip, i, 16, 14, crc);
}

void zip_reverse_central_directory(std::string& zip) {
  // The reversed records have the same total length, so the directory's size stays the same; only
  // the order changes.
  Central c = central(zip);
  std::vector<std::string> records(c.records.rbegin(), c.records.rend());
  replace_central(zip, c, records);
}

void zip_unlist_last(std::string& zip) {
  // The directory shrinks by one record's length and its counts drop by one, while the entry's
  // local header and data stay before the directory.
  Central c = central(zip);
  std::vector<std::string> records = c.records;
  records.pop_back();
  replace_central(zip, c, records);
}

void write_archive(const std::filesystem::path& path, ArchiveKind kind,
                   const std::vector<ArchiveEntry>& entries) {
  // The encrypted flag is only consulted for ZIP; tar.gz entries marked encrypted are written
  // plainly.
  bool encrypted = false;
  for (const auto& e : entries) encrypted = encrypted || e.encrypted;
  if (kind == ArchiveKind::zip && encrypted) return write_zip_with_zip_tool(path, entries);
  // The writer is released with archive_write_free when this scope ends.
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                            archive_write_free);
  if (kind == ArchiveKind::zip) {
    archive_write_set_format_zip(a.get());
  } else {
    // Restricted pax tar with a gzip filter gives a .tar.gz archive.
    archive_write_set_format_pax_restricted(a.get());
    archive_write_add_filter_gzip(a.get());
  }
  if (archive_write_open_filename(a.get(), path.c_str()) != ARCHIVE_OK) std::abort();
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    switch (e.type) {
      // Permissions are fixed by type: 0644 for files, 0755 for folders, 0777 for links; the size
      // must be set in the header before the file's data is written.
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
    // libarchive's message is printed before aborting so a failing test shows the cause.
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) {
      std::fprintf(stderr, "archive: %s\n", archive_error_string(a.get()));
      std::abort();
    }
    // Only files with bytes write data, and a short write aborts.
    if (e.type == ArchiveEntry::Type::file && !e.data.empty() &&
        archive_write_data(a.get(), e.data.data(), e.data.size()) !=
            static_cast<la_ssize_t>(e.data.size()))
      std::abort();
  }
  // Closing finishes the archive, writing the ZIP directory or the gzip trailer; without it the
  // file would be incomplete.
  if (archive_write_close(a.get()) != ARCHIVE_OK) std::abort();
}

std::string archive_bytes(ArchiveKind kind, const std::vector<ArchiveEntry>& entries) {
  // The process id and an atomic counter give each call, from any thread or concurrent test
  // process, its own file name.
  static std::atomic<int> counter{0};
  auto path =
      std::filesystem::temp_directory_path() /
      ("kivo-archive-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".bin");
  write_archive(path, kind, entries);
  std::string bytes = read_file(path);
  std::filesystem::remove(path);
  return bytes;
}

}  // namespace kivo_test
