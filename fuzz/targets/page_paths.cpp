// Page paths over a real working folder with links leading in and out. The first byte picks
// create_parents (bit 0); the rest is the page path. Whatever resolve_rel_path answers is the
// working folder joined with the checked path, lies inside the working folder once every link
// on its way is resolved and is no link itself; nothing outside the working folder changes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/check.h"
#include "common/work_folder.h"
#include "sys/encoding.h"
#include "workfolder/paths.h"

namespace {

namespace fs = std::filesystem;
using kivo_desktop::sys::utf8_lossy;
using kivo_desktop::workfolder::check_rel_path;
using kivo_desktop::workfolder::resolve_rel_path;

bool inside(const fs::path& p, const fs::path& root) {
  return p == root || p.native().starts_with(root.native() + "/");
}

// What every valid relative path is: 1 to 6 plain names joined with "/", text without control
// characters, and a fixed point of the check.
void check_valid(const std::string& rel) {
  FUZZ_CHECK(!rel.empty() && rel.size() <= 400);
  FUZZ_CHECK(utf8_lossy(rel) == rel);
  FUZZ_CHECK(rel.find('\\') == std::string::npos);
  for (unsigned char c : rel) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
  std::size_t names = 0;
  for (std::size_t start = 0; start <= rel.size(); ++names) {
    std::size_t end = std::min(rel.find('/', start), rel.size());
    std::string_view name = std::string_view(rel).substr(start, end - start);
    FUZZ_CHECK(!name.empty() && name.front() != '.' && name.back() != '.' && name.back() != ' ');
    start = end + 1;
  }
  FUZZ_CHECK(names >= 1 && names <= 6);
  FUZZ_CHECK(check_rel_path(rel) == rel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto& folder = kivo_fuzz::WorkFolder::get();
  static const std::string outside = folder.outside_state();
  bool create = (data[0] & 1) != 0;
  std::string_view page_path(reinterpret_cast<const char*>(data + 1), size - 1);

  auto rel = check_rel_path(page_path);
  if (rel)
    check_valid(*rel);
  else
    FUZZ_CHECK(rel.error() == "bad path");

  auto resolved = resolve_rel_path(folder.app(), page_path, create);
  if (!rel) FUZZ_CHECK(!resolved && resolved.error() == "bad path");
  if (resolved) {
    FUZZ_CHECK(*resolved == folder.work() / *rel);
    std::error_code ec;
    FUZZ_CHECK(!fs::is_symlink(fs::symlink_status(*resolved, ec)));
    auto parent = fs::canonical(resolved->parent_path(), ec);
    FUZZ_CHECK(!ec && inside(parent, folder.work()));
  }
  if (create) {
    FUZZ_CHECK(folder.outside_state() == outside);
    // Folders are made only on the way to an answer, or before a failure to make one.
    if (resolved || resolved.error() != "bad path") folder.reset();
  }
  return 0;
}
