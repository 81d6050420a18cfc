/*
 * Works out how much of a pack the AI folder already holds. The engine counts as present when a
 * marker file's text, valid UTF-8 with surrounding Unicode white space trimmed, equals the engine
 * folder name built from its digest; any other item counts as present when a file of its name
 * exists. bytes_done joins these for progress: a present item counts its full probed size,
 * otherwise its ".part" file counts, capped at that size.
 */
#include "aiget/pack_files.h"

#include <fstream>
#include <iterator>

#include "aiget/unpack.h"
#include "framework/text.h"

namespace kivo_desktop::ai {
namespace fs = std::filesystem;

namespace {

// Refuses truncated sequences, stray continuation bytes, overlong forms, surrogates and code
// points above 0x10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // A lead byte at index i needs its n continuation bytes up to i+n inside the text; e.g. a
    // two-byte lead as the last byte fails here.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point that needs n continuation bytes; e.g. C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    static constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Unicode white space at either end.
std::string_view trim_space(std::string_view s) {
  // Byte length of the white space starting at `at`, or ending just before it when `back` is set;
  // 0 when there is none.
  auto space_at = [&](std::size_t at, bool back) -> std::size_t {
    static constexpr std::string_view multi[] = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    auto c = static_cast<unsigned char>(back ? s[at - 1] : s[at]);
    // ASCII space plus tab, line feed, vertical tab, form feed and carriage return.
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    for (auto m : multi) {
      if (back ? s.substr(0, at).ends_with(m) : s.substr(at).starts_with(m)) return m.size();
    }
    return 0;
  };
  std::size_t b = 0, e = s.size();
  while (b < e) {
    std::size_t n = space_at(b, false);
    if (!n) break;
    b += n;
  }
  while (e > b) {
    std::size_t n = space_at(e, true);
    if (!n) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

}  // namespace

std::optional<std::string> read_utf8_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad() || !valid_utf8(text)) return std::nullopt;
  return text;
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
    // engine_folder_name lower-cases the digest, so a marker written in capitals does not match.
    return text && trim_space(*text) == engine_folder_name(item.sha256);
  }
  return is_file(folder / item.name);
}

std::uint64_t folder_bytes(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  // An error while stepping ends the listing, and the bytes counted so far are returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    auto st = it->symlink_status(e2);
    // symlink_status keeps links from being followed; only regular files are counted.
    if (e2 || fs::is_directory(st) || fs::is_symlink(st) || !fs::is_regular_file(st)) continue;
    auto n = it->file_size(e2);
    if (!e2) total += n;
  }
  return total;
}

std::uint64_t bytes_done(const fs::path& folder, const std::vector<PackItem>& items,
                         const std::vector<std::uint64_t>& sizes, std::size_t i) {
  // A present item counts its full probed size, whatever length it has on disk; sizes must have an
  // entry for i.
  if (pack_item_present(folder, items[i])) return sizes[i];
  auto n = file_length(part_path(folder, items[i].name));
  // A part file longer than the probed size counts only up to that size.
  return n ? std::min(*n, sizes[i]) : 0;
}

}  // namespace kivo_desktop::ai
