#include "sys/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sys/handles.h"
#include "sys/os_error.h"
#include "sys/random_source.h"

namespace kivo_desktop::sys {
namespace {

constexpr std::size_t copy_chunk = 1 << 20;

std::unexpected<std::string> last_error() { return fail(os_error_text(errno)); }

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return fail("failed to write whole buffer");
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

struct Temporary {
  UniqueFd fd;
  std::string name;
};

// A new file beside path, named after it with a random ending, with the usual mode of a new
// file (the process's mask applies).
Result<Temporary> create_temporary(const std::filesystem::path& path) {
  static constexpr char hex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::array<std::uint8_t, 6> random{};
    if (auto r = random_bytes(random); !r) return fail(r.error());
    Temporary t;
    t.name = path.string() + '.';
    for (auto b : random) t.name += {hex[b >> 4], hex[b & 0xF]};
    t.fd.reset(::open(t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (t.fd.valid()) return t;
    if (errno != EEXIST) return last_error();
  }
  return fail(os_error_text(EEXIST));
}

// Fills a new file beside path, gives it the mode (none: the usual mode of a new file),
// flushes it to the disk and renames it over path's entry. A failure removes the new file.
Result<void> replace_entry(const std::filesystem::path& path, std::optional<mode_t> mode,
                           const std::function<Result<void>(int fd)>& fill) {
  auto temp = create_temporary(path);
  if (!temp) return fail(temp.error());
  auto done = [&]() -> Result<void> {
    if (auto r = fill(temp->fd.get()); !r) return r;
    if (mode && ::fchmod(temp->fd.get(), *mode) != 0) return last_error();
    if (::fsync(temp->fd.get()) != 0) return last_error();
    if (temp->fd.close() != 0) return last_error();
    if (::rename(temp->name.c_str(), path.c_str()) != 0) return last_error();
    return {};
  }();
  if (!done) {
    ::unlink(temp->name.c_str());
    return done;
  }
  // Make the rename itself last; a failure here loses nothing that was there before.
  UniqueFd dir{::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.valid()) ::fsync(dir.get());
  return {};
}

}  // namespace

Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
  std::optional<mode_t> mode;
  if (struct stat st{}; ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    mode = st.st_mode & 07777;
  return replace_entry(path, mode, [&](int fd) {
    return write_all(fd,
                     std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  });
}

Result<void> replace_file_with_copy(const std::filesystem::path& path, const File& source) {
  auto mode = source.permission_bits();
  if (!mode) return fail(mode.error());
  auto size = source.size();
  if (!size) return fail(size.error());
  return replace_entry(path, static_cast<mode_t>(*mode), [&](int fd) -> Result<void> {
    std::vector<std::uint8_t> chunk;
    for (std::uint64_t at = 0; at < *size; at += chunk.size()) {
      chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(copy_chunk, *size - at)));
      if (auto r = source.read_exact_at(at, chunk); !r) return r;
      if (auto r = write_all(fd, chunk); !r) return r;
    }
    return {};
  });
}

}  // namespace kivo_desktop::sys
