#include "sys/path_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "sys/os_error.h"
#include "sys/unique_fd.h"

namespace kivo_desktop::sys {
namespace {

bool write_all(int fd, std::string_view bytes) {
  errno = 0;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<PathInfo> path_info(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  PathInfo meta;
  meta.is_dir = S_ISDIR(st.st_mode);
  meta.is_file = S_ISREG(st.st_mode);
  meta.size = static_cast<std::uint64_t>(st.st_size);
  meta.before_1970 = st.st_mtim.tv_sec < 0;
  if (!meta.before_1970)
    meta.mtime_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                    static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
  return meta;
}

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  // Non-blocking, so that a pipe put in the file's place never stalls the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(os_error_text(errno));
  ReadOnlyFile file(fd);
  // A folder opens for reading on Linux; only a regular file is a file to read.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
  return file;
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> ReadOnlyFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(os_error_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::vector<std::uint8_t>> ReadOnlyFile::read_exact_at(std::uint64_t at, std::uint64_t count) const {
  // The position is a signed 64-bit number for the system.
  if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail(os_error_text(EINVAL));
  if (::lseek(fd_, static_cast<off_t>(at), SEEK_SET) < 0) return fail(os_error_text(errno));
  std::vector<std::uint8_t> out(count);
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd_, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) return fail("failed to fill whole buffer");
    done += static_cast<std::size_t>(n);
  }
  return out;
}

Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
  std::string temp = path.string() + ".XXXXXX";
  UniqueFd file{::mkostemp(temp.data(), O_CLOEXEC)};
  if (!file.valid()) return fail(os_error_text(errno));
  auto drop = [&](int err) {
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  };
  if (!write_all(file.get(), bytes)) return drop(errno ? errno : EIO);
  if (::fsync(file.get()) != 0) return drop(errno);
  int fd = file.release();
  if (::close(fd) != 0) return drop(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return drop(errno);
  // Make the rename itself last; a failure here loses nothing that was there before.
  UniqueFd dir{::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.valid()) ::fsync(dir.get());
  return {};
}

}  // namespace kivo_desktop::sys
