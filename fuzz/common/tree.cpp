/*
 * Walks a folder tree without following links and writes every entry as one line, sorted by path,
 * so that two snapshots compare as plain strings.
 */
#include "common/tree.h"

#include <map>

#include "support/temp_home.h"

namespace kivo_fuzz {

namespace fs = std::filesystem;

std::string tree_state(const fs::path& root, const fs::path& skip) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  // The error code stops the walk at the first failure instead of throwing; entries after it are
  // left out.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    // Only the exact skip path matches; turning off recursion there keeps its contents out too.
    if (!skip.empty() && p == skip) {
      it.disable_recursion_pending();
      continue;
    }
    auto status = it->symlink_status(ec);
    std::string what;
    if (fs::is_symlink(status)) {
      what = "link to " + fs::read_symlink(p, ec).string();
    } else if (fs::is_directory(status)) {
      what = "folder";
    } else if (fs::is_regular_file(status)) {
      what = "file " + kivo_test::read_file(p);
    } else {
      what = "other";
    }
    // Keys are paths relative to root in a map, so the output is in name order whatever the walk
    // order.
    entries[p.lexically_relative(root).string()] = what;
  }
  std::string out;
  for (const auto& [path, what] : entries) out += path + ": " + what + "\n";
  return out;
}

}  // namespace kivo_fuzz
