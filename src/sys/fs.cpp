/*
 * Implements the file-system services with POSIX calls, and turns each failure into os_error_text
 * of errno. One helper turns stat results into FileMeta for both metadata and list_folder.
 * create_folders walks up to an existing folder before it creates the missing ones downward.
 * list_folder hands its descriptor to a directory stream and stats each entry relative to it.
 */
#include "sys/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <ranges>
#include <vector>

#include "sys/handles.h"
#include "sys/os_error.h"

namespace kivo_desktop::sys {
namespace {

std::unexpected<std::string> last_error() { return fail(os_error_text(errno)); }

FileMeta meta_of(const struct stat& st) {
  FileMeta m;
  m.dir = S_ISDIR(st.st_mode);
  m.file = S_ISREG(st.st_mode);
  m.link = S_ISLNK(st.st_mode);
  m.size = static_cast<std::uint64_t>(st.st_size);
  // A time before 1970 gives 0 here; before_1970 keeps that case apart from 1970 itself.
  m.at = millis_since_1970(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  m.before_1970 = st.st_mtim.tv_sec < 0;
  return m;
}

}  // namespace

std::uint64_t millis_since_1970(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return 0;
  // For example 1 s and 999,999,999 ns give 1000 + 999 = 1999 ms.
  return static_cast<std::uint64_t>(seconds) * 1000u +
         static_cast<std::uint64_t>(nanoseconds) / 1'000'000u;
}

Result<FileMeta> metadata(const std::filesystem::path& p, bool follow_links) {
  struct stat st {};
  int rc = follow_links ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  if (rc != 0) return last_error();
  return meta_of(st);
}

bool is_link(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_folder(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// On Linux /proc/self/exe is a link the kernel keeps to the running program's file.
Result<std::filesystem::path> executable_path() { return canonical_path("/proc/self/exe"); }

Result<std::filesystem::path> canonical_path(const std::filesystem::path& p) {
  // realpath with a null buffer allocates its answer with malloc, so free releases it.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
  if (!real) return last_error();
  return std::filesystem::path(real.get());
}

Result<void> create_folders(const std::filesystem::path& p) {
  // Walk up to the nearest existing folder, then make the missing ones top down.
  std::vector<std::filesystem::path> missing;
  for (auto at = p; !at.empty() && !is_folder(at); at = at.parent_path()) {
    missing.push_back(at);
    // A root is its own parent, so the walk stops there and does not loop forever.
    if (at == at.parent_path()) break;
  }
  // Topmost first: with /a present and p = /a/b/c, missing is [/a/b/c, /a/b], and /a/b is made
  // before /a/b/c.
  for (const auto& folder : std::views::reverse(missing)) {
    if (::mkdir(folder.c_str(), 0777) == 0) continue;
    int err = errno;
    // Another process may have made the folder meanwhile; EEXIST for a non-folder still fails.
    if (err == EEXIST && is_folder(folder)) continue;
    return fail(os_error_text(err));
  }
  return {};
}

Result<void> replace_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

Result<void> remove_folder(const std::filesystem::path& p) {
  if (::rmdir(p.c_str()) != 0) return last_error();
  return {};
}

Result<void> remove_file(const std::filesystem::path& p) {
  if (::unlink(p.c_str()) != 0) return last_error();
  return {};
}

Result<void> list_folder(const std::filesystem::path& p,
                         const std::function<void(const FolderEntry&)>& each) {
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return last_error();
  DirPtr dir(::fdopendir(fd.get()));
  if (!dir) return last_error();
  // Released only after fdopendir succeeded: before that, UniqueFd closes it, and afterwards
  // closedir does, so it is never closed twice.
  fd.release();  // the stream closes it now
  FolderEntry entry;
  // readdir answers null both at the end and on a read error, so an error ends the listing without
  // failing.
  while (const dirent* d = ::readdir(dir.get())) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // fstatat relative to the stream's descriptor does not resolve the folder path again, and
    // AT_SYMLINK_NOFOLLOW gives the link-not-followed metadata.
    if (::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The same entry is reused and overwritten on each round, so the callback must copy whatever
    // it keeps.
    entry.name.assign(name);
    entry.meta = meta_of(st);
    each(entry);
  }
  return {};
}

}  // namespace kivo_desktop::sys
