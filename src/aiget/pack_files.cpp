#include "aiget/pack_files.h"

#include "aiget/unpack.h"
#include "base/text.h"
#include "sys/encoding.h"
#include "sys/file.h"

namespace kivo_desktop::ai {
namespace fs = std::filesystem;

std::optional<std::string> read_utf8_file(const fs::path& p) {
  auto text = sys::read_whole_file(p, sys::File::Mode::read_through_links);
  if (!text || !sys::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::optional<std::uint64_t> file_length(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return n;
}

fs::path part_path(const fs::path& folder, std::string_view name) {
  return folder / fmt("{}.part", name);
}

bool pack_item_present(const fs::path& folder, const PackItem& item) {
  if (item.name == engine_item_name) {
    auto text = read_utf8_file(folder / engine_marker_file);
    return text && sys::trim_white_space(*text) == engine_folder_name(item.sha256);
  }
  return is_file(folder / item.name);
}

std::uint64_t folder_bytes(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    auto st = it->symlink_status(e2);
    if (e2 || fs::is_directory(st) || fs::is_symlink(st) || !fs::is_regular_file(st)) continue;
    auto n = it->file_size(e2);
    if (!e2) total += n;
  }
  return total;
}

std::uint64_t bytes_done(const fs::path& folder, const std::vector<PackItem>& items,
                         const std::vector<std::uint64_t>& sizes, std::size_t i) {
  if (pack_item_present(folder, items[i])) return sizes[i];
  auto n = file_length(part_path(folder, items[i].name));
  return n ? std::min(*n, sizes[i]) : 0;
}

}  // namespace kivo_desktop::ai
