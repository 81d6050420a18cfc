/*
 * Writes a program into a new folder that mkdtemp makes under the system's temporary folder, or
 * under /tmp when that cannot be found. The bytes first go into name plus ".part", made with mode
 * 0700 and flushed. That file is renamed to name only after the write succeeds. On any failure the
 * part file and the folder are removed, and the system's text is returned.
 */
#include "sys/private_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/handles.h"
#include "sys/os_error.h"

namespace kivo_desktop::sys {
namespace {

// A new file of mode 0700 holding bytes, flushed to the disk.
Result<void> write_new_program(const std::filesystem::path& path,
                               std::span<const std::uint8_t> bytes) {
  // O_EXCL makes open fail when the file already exists instead of writing into it.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  if (fd.get() < 0) return fail(os_error_text(errno));
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    at += static_cast<std::size_t>(n);
  }
  // The close result counts too, since a failed close may mean lost data.
  if (::fsync(fd.get()) != 0 || fd.close() != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace

Result<std::filesystem::path> write_private_program(std::string_view prefix, std::string_view name,
                                                    std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string folder = (tmp / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(folder.data())) return fail(os_error_text(errno));  // mode 0700
  auto path = std::filesystem::path(folder) / std::string(name);
  // The program gets its name only when complete; a failure (a full disk) leaves nothing.
  auto part = path;
  part += ".part";
  auto written = write_new_program(part, bytes);
  // The rename is tried only after a successful write, and its failure goes through the same
  // cleanup.
  if (written && ::rename(part.c_str(), path.c_str()) != 0) written = fail(os_error_text(errno));
  if (!written) {
    ::unlink(part.c_str());
    ::rmdir(folder.c_str());
    return fail(written.error());
  }
  return path;
}

}  // namespace kivo_desktop::sys
