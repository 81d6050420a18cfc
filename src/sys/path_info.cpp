/*
 * Reads a path's metadata through stat and replaces a file's content through a temporary sibling
 * made by mkostemp. The temporary is written, flushed, closed and renamed over the path, then the
 * parent folder is flushed. Errors carry the system's text from os_error_text. A failed write,
 * flush, close or rename unlinks the temporary.
 */
#include "sys/path_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/os_error.h"
#include "sys/unique_fd.h"

namespace kivo_desktop::sys {
namespace {

// Loops because a write may take only part of the bytes, and retries on EINTR. errno starts at 0
// because a zero-byte write sets no errno.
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
  // A negative tv_sec keeps mtime_ms at 0. For example, 2 s and 1,500,000 ns give 2001 ms.
  meta.before_1970 = st.st_mtim.tv_sec < 0;
  if (!meta.before_1970)
    meta.mtime_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                    static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
  return meta;
}

Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
  std::string temp = path.string() + ".XXXXXX";
  UniqueFd file{::mkostemp(temp.data(), O_CLOEXEC)};
  if (!file.valid()) return fail(os_error_text(errno));
  auto drop = [&](int err) {
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  };
  // A zero-byte write leaves errno at 0, which is reported as EIO.
  if (!write_all(file.get(), bytes)) return drop(errno ? errno : EIO);
  if (::fsync(file.get()) != 0) return drop(errno);
  // Released first so the descriptor is closed once and the close result can be checked before the
  // rename.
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
