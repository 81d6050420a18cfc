#include "sys/no_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/text.h"
#include "sys/os_error.h"

namespace kivo_desktop::sys {
namespace {

// Past this many taken names the folder is not worth searching further.
constexpr unsigned max_alternatives = 9999;

bool plain_name(const std::filesystem::path& name) {
  return !name.empty() && name != "." && name != "..";
}

// Renames without replacing; 0 or an errno value.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without that rename: a new hard link fails on a taken name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

std::filesystem::path numbered_name(const std::filesystem::path& name, unsigned n) {
  if (n == 0) return name;
  return fmt("{} ({}){}", name.stem().string(), n, name.extension().string());
}

Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                const std::filesystem::path& wanted) {
  const std::filesystem::path name = wanted.filename();
  if (!plain_name(name)) return fail(os_error_text(EINVAL));
  const std::filesystem::path folder = wanted.parent_path();
  for (unsigned n = 0; n <= max_alternatives; ++n) {
    std::filesystem::path candidate = folder / numbered_name(name, n);
    int err = rename_no_replace(from, candidate);
    if (err == 0) return candidate;
    if (err != EEXIST) return fail(os_error_text(err));
  }
  return fail(os_error_text(EEXIST));
}

Result<std::filesystem::path> create_private_folder(const std::filesystem::path& parent,
                                                    std::string_view prefix) {
  std::string folder = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(folder.data())) return fail(os_error_text(errno));  // mode 0700
  return std::filesystem::path(folder);
}

}  // namespace kivo_desktop::sys
