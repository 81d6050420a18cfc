/*
 * Wraps a POSIX descriptor in a File that opens only regular files and reads or writes at explicit
 * offsets with pread and pwrite, so the descriptor's own position is never used or moved. open
 * turns the Mode into open flags, and for create_fresh removes an existing entry that is neither a
 * link nor a folder before it tries the exclusive create once more. Every failure becomes the
 * system's text through os_error_text. read_whole_file combines open, size and read_at, and grows
 * its buffer until a short read shows the end.
 */
#include "sys/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "sys/os_error.h"

namespace kivo_desktop::sys {
namespace {

std::unexpected<std::string> last_error() { return fail(os_error_text(errno)); }

// The system takes positions as signed numbers.
bool is_position(std::uint64_t offset) {
  // An offset above off_t's maximum would turn negative in the cast, so every positioned call
  // checks this before touching the file.
  return offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
}

// Removes what stands in the way of a fresh file. A link or a folder stays and gets the text
// that opening it as a file would give.
Result<void> remove_plain_entry(const std::filesystem::path& p) {
  struct stat st {};
  // lstat, so that a link is seen as a link and not as its target.
  if (::lstat(p.c_str(), &st) != 0) return last_error();
  // ELOOP and EISDIR give the same text that opening a link with O_NOFOLLOW, or opening a folder
  // for writing, would give.
  if (S_ISLNK(st.st_mode)) return fail(os_error_text(ELOOP));
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  // ENOENT is no failure: the entry went away between lstat and unlink, and the exclusive create
  // can go ahead.
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return last_error();
  return {};
}

}  // namespace

Result<File> File::open(const std::filesystem::path& p, Mode mode) {
  // Non-blocking, so that a pipe never stalls the open.
  int flags =
      O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (mode == Mode::read_through_links ? 0 : O_NOFOLLOW);
  switch (mode) {
    case Mode::read:
    case Mode::read_through_links: flags |= O_RDONLY; break;
    case Mode::write_existing: flags |= O_WRONLY; break;
    case Mode::create_truncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Mode::create_fresh: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
  }
  // The mode 0666 applies only when the file is created, and the process umask narrows it.
  UniqueFd fd(::open(p.c_str(), flags, 0666));
  // The retry keeps O_EXCL, so an entry that appears again in the meantime makes the second open
  // fail with EEXIST.
  if (!fd.valid() && errno == EEXIST && mode == Mode::create_fresh) {
    // Writing into an existing file would write into whatever else shares it (a hard link).
    if (auto removed = remove_plain_entry(p); !removed) return fail(removed.error());
    fd.reset(::open(p.c_str(), flags, 0666));
  }
  if (!fd.valid()) return last_error();
  struct stat st {};
  // fstat checks what the descriptor actually opened, not the name, which may point elsewhere by
  // now.
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  // Pipes, devices and sockets fail here with EINVAL; O_NONBLOCK kept the open of a FIFO from
  // waiting.
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
  return File(std::move(fd));
}

Result<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return last_error();
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::uint32_t> File::permission_bits() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return last_error();
  return static_cast<std::uint32_t>(st.st_mode & 07777);
}

Result<void> File::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (!is_position(offset)) return fail(os_error_text(EINVAL));
  while (!out.empty()) {
    // pread may return fewer bytes than asked, so the loop moves both the span and the offset on.
    ssize_t n = ::pread(fd_.get(), out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    // Zero means the file ended before out was full.
    if (n == 0) return fail("failed to fill whole buffer");
    out = out.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (!is_position(offset)) return fail(os_error_text(EINVAL));
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n =
        ::pread(fd_.get(), out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    // Zero is the end of the file; the bytes read so far are the result.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<void> File::write_all_at(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (!is_position(offset)) return fail(os_error_text(EINVAL));
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd_.get(), data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    // A write of zero bytes would repeat forever, so it fails instead.
    if (n == 0) return fail("failed to write whole buffer");
    data = data.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<void> File::flush() {
  if (::fsync(fd_.get()) != 0) return last_error();
  return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& p, File::Mode mode) {
  auto file = File::open(p, mode);
  if (!file) return fail(file.error());
  auto size = file->size();
  if (!size) return fail(size.error());
  // The size is a first guess: the file may change while it is read.
  std::string text(static_cast<std::size_t>(*size) + 1, '\0');
  std::size_t got = 0;
  while (true) {
    auto n = file->read_at(
        got, std::span(reinterpret_cast<std::uint8_t*>(text.data()) + got, text.size() - got));
    if (!n) return fail(n.error());
    got += *n;
    if (got < text.size()) break;
    // A full buffer means the file grew; the next read continues at got in the doubled buffer.
    text.resize(text.size() * 2);
  }
  text.resize(got);
  return text;
}

Result<void> File::close() {
  // UniqueFd::close releases the descriptor first, so the destructor never closes it again, even
  // after a failed close.
  if (fd_.close() != 0) return last_error();
  return {};
}

}  // namespace kivo_desktop::sys
