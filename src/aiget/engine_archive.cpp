/*
 * Opens an engine archive file and hands out its entries one at a time through the EngineArchive
 * interface. open_engine_archive looks at the file's first two bytes: a gzip signature sends the
 * descriptor to a libarchive tar reader, and anything else goes to libzip. Both readers map their
 * own entry types onto ArchiveEntry kinds and report failures as trimmed reader texts. A caller
 * calls next() to open an entry and then read() until it returns 0; calling next() early drops the
 * unread rest of the previous entry.
 */
#include "aiget/engine_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "sys/handles.h"
#include "sys/os_error.h"

namespace kivo_desktop::ai {
namespace fs = std::filesystem;

namespace {

// libarchive pulls the descriptor in blocks of this many bytes.
constexpr std::size_t block_size = 8192;
// A ZIP link entry declaring a longer target than this keeps kind link but gets an empty target.
constexpr std::uint64_t max_link_target = 4096;

// Reader texts never end in a line end (some of libarchive's do).
std::string trimmed(std::string text) {
  // Drops a whole trailing run, so "Truncated input\r\n " becomes "Truncated input", and a text of
  // only spaces and line ends becomes empty.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// ZIP through libzip: entries by their index in the central directory.
class ZipArchive final : public EngineArchive {
 public:
  explicit ZipArchive(zip_t* z) : zip_(z), count_(zip_get_num_entries(z, 0)) {}

  Result<std::optional<ArchiveEntry>> next() override {
    // Closing the previous entry's file first is what lets a caller move on without reading an
    // entry to its end.
    file_.reset();
    if (index_ >= count_) return std::nullopt;
    auto i = static_cast<zip_uint64_t>(index_++);
    zip_stat_t st;
    zip_stat_init(&st);
    // ZIP_FL_ENC_RAW gives the name as stored, with no conversion to UTF-8.
    if (zip_stat_index(zip_.get(), i, ZIP_FL_ENC_RAW, &st) != 0) return fail(archive_text());
    file_.reset(zip_fopen_index(zip_.get(), i, 0));
    if (!file_) return fail(archive_text());
    ArchiveEntry e;
    e.name = st.name ? st.name : "";
    // When libzip does not know the uncompressed size, the entry declares 0.
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.kind = kind_of(i);
    if (e.kind == ArchiveEntry::Kind::link) {
      if (e.size > max_link_target) return e;  // no sensible link: skipped as a link
      // The link's target is the entry's data, read up to its declared size; a short read shrinks
      // the string to the bytes actually read.
      e.link_target.resize(static_cast<std::size_t>(e.size));
      auto n = zip_fread(file_.get(), e.link_target.data(), e.size);
      if (n < 0) return fail(file_text());
      e.link_target.resize(static_cast<std::size_t>(n));
    }
    return e;
  }

  Result<std::size_t> read(std::span<char> buffer) override {
    // zip_fread gives a negative count on failure, including a CRC mismatch found at the entry's
    // end, which text_of turns into checksum_text.
    auto n = zip_fread(file_.get(), buffer.data(), buffer.size());
    if (n < 0) return fail(file_text());
    return static_cast<std::size_t>(n);
  }

 private:
  // Unix modes in the external attributes tell links and folders; anything else is a file.
  ArchiveEntry::Kind kind_of(zip_uint64_t i) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // A failed lookup, or an entry made on a system other than Unix, counts as a plain file.
    if (zip_file_get_external_attributes(zip_.get(), i, 0, &system, &attributes) != 0 ||
        system != ZIP_OPSYS_UNIX)
      return ArchiveEntry::Kind::file;
    // The mode sits in the high 16 bits: attributes 0xA1FF0000 give mode 0xA1FF, which is S_IFLNK
    // with permissions 0777, so the entry is a link.
    auto mode = static_cast<mode_t>(attributes >> 16);
    if (S_ISLNK(mode)) return ArchiveEntry::Kind::link;
    if (S_ISDIR(mode)) return ArchiveEntry::Kind::folder;
    // A mode of 0 (no type stored) still counts as a file; devices, pipes and sockets become
    // other.
    if (mode != 0 && !S_ISREG(mode)) return ArchiveEntry::Kind::other;
    return ArchiveEntry::Kind::file;
  }

  static std::string text_of(zip_error_t* error) {
    // Password and encryption errors all map to encrypted_text and CRC errors to checksum_text, so
    // the unpacking sees one fixed text whatever libzip's wording; the rest keep libzip's message,
    // trimmed.
    switch (zip_error_code_zip(error)) {
      case ZIP_ER_NOPASSWD:
      case ZIP_ER_WRONGPASSWD:
      case ZIP_ER_ENCRNOTSUPP: return encrypted_text;
      case ZIP_ER_CRC: return checksum_text;
      default: return trimmed(zip_error_strerror(error));
    }
  }
  std::string archive_text() { return text_of(zip_get_error(zip_.get())); }
  std::string file_text() { return text_of(zip_file_get_error(file_.get())); }

  sys::ZipPtr zip_;
  sys::ZipFilePtr file_;
  zip_int64_t count_;
  zip_int64_t index_ = 0;
};

// gzip-compressed tar through libarchive, in stored order.
class TarArchive final : public EngineArchive {
 public:
  // The constructor is private, so every TarArchive comes from here with its format and filter
  // already set.
  static Result<std::unique_ptr<EngineArchive>> open(sys::UniqueFd fd) {
    auto tar = std::unique_ptr<TarArchive>(new TarArchive(std::move(fd)));
    archive* a = tar->archive_.get();
    archive_read_support_format_tar(a);
    archive_read_support_filter_gzip(a);
    // On failure the unique_ptr frees both the reader and the descriptor.
    if (archive_read_open_fd(a, tar->fd_.get(), block_size) != ARCHIVE_OK) return fail(tar->text());
    return tar;
  }

  Result<std::optional<ArchiveEntry>> next() override {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(archive_.get(), &entry);
    if (r == ARCHIVE_EOF) return std::nullopt;
    // A warning still yields the entry; only worse codes fail with the reader's text.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(text());
    ArchiveEntry e;
    const char* name = archive_entry_pathname(entry);
    e.name = name ? name : "";
    // A negative size from the header is clamped to 0.
    e.size = static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
    switch (archive_entry_filetype(entry)) {
      case AE_IFREG:
        // In tar a hard link is a regular entry that names another entry, so it becomes other
        // instead of file.
        e.kind =
            archive_entry_hardlink(entry) ? ArchiveEntry::Kind::other : ArchiveEntry::Kind::file;
        break;
      case AE_IFDIR: e.kind = ArchiveEntry::Kind::folder; break;
      case AE_IFLNK: e.kind = ArchiveEntry::Kind::link; break;
      default: e.kind = ArchiveEntry::Kind::other; break;
    }
    // Only symbolic links' targets are copied here; a hard link's target is not.
    if (const char* to = archive_entry_symlink(entry)) e.link_target = to;
    return e;
  }

  Result<std::size_t> read(std::span<char> buffer) override {
    // 0 means the entry's data is at its end; a negative count is a read failure.
    la_ssize_t n = archive_read_data(archive_.get(), buffer.data(), buffer.size());
    if (n < 0) return fail(text());
    return static_cast<std::size_t>(n);
  }

 private:
  explicit TarArchive(sys::UniqueFd fd) : fd_(std::move(fd)), archive_(archive_read_new()) {}

  std::string text() {
    const char* t = archive_error_string(archive_.get());
    return trimmed(t ? t : "the archive cannot be read");
  }

  sys::UniqueFd fd_;  // outlives the reader
  sys::ArchiveReadPtr archive_;
};

bool gzip_magic(int fd) {
  std::array<unsigned char, 2> magic{};
  // pread at offset 0 leaves the descriptor's position unchanged, so the chosen reader starts at
  // the beginning; a file of under two bytes goes to libzip, which reports it.
  return ::pread(fd, magic.data(), magic.size(), 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

}  // namespace

Result<std::unique_ptr<EngineArchive>> open_engine_archive(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor from leaking into child processes.
  sys::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return fail(sys::os_error_text(errno));
  if (gzip_magic(file.get())) return TarArchive::open(std::move(file));

  int error = 0;
  // When zip_fdopen fails it leaves the descriptor alone, so UniqueFd still closes it on return.
  zip_t* z = zip_fdopen(file.get(), ZIP_RDONLY, &error);
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    std::string text = trimmed(zip_error_strerror(&e));
    zip_error_fini(&e);
    return fail(text);
  }
  file.release();  // libzip owns it now
  return std::make_unique<ZipArchive>(z);
}

}  // namespace kivo_desktop::ai
