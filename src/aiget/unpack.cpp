#include "aiget/unpack.h"

#include <algorithm>
#include <array>
#include <span>

#include "aifolder/aifolder.h"
#include "aiget/engine_archive.h"
#include "aiget/pack_files.h"
#include "sys/file.h"
#include "sys/os_error.h"

namespace kivo_desktop::ai {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t copy_buffer_size = 8192;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool plain_name(std::string_view leaf) {
  if (leaf.empty() || leaf == "." || leaf == "..") return false;
  for (char c : leaf) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A shared library: "x.so", or "x.so." followed by version numbers.
bool library_name(std::string_view lower_leaf) {
  if (lower_leaf.ends_with(".so")) return lower_leaf.size() > 3;
  auto at = lower_leaf.find(".so.");
  if (at == std::string_view::npos || at == 0) return false;
  auto version = lower_leaf.substr(at + 4);
  if (version.empty()) return false;
  for (char c : version) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  return true;
}

std::string_view leaf_of(std::string_view name) {
  auto at = name.find_last_of("/\\");
  return at == std::string_view::npos ? name : name.substr(at + 1);
}

// Copies the open entry, never more than its declared size: a longer one stops there.
Result<void> copy_entry(EngineArchive& archive, std::uint64_t declared, const fs::path& target) {
  // A link left at this name by an earlier unpack must not be written through.
  std::error_code ec;
  fs::remove(target, ec);
  auto out = sys::File::open(target, sys::File::Mode::create_fresh);
  if (!out) return fail(out.error());
  std::array<char, copy_buffer_size> buffer;
  std::uint64_t copied = 0;
  while (true) {
    auto n = archive.read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(*n, declared - copied));
    auto written =
        out->write_all_at(copied, {reinterpret_cast<const std::uint8_t*>(buffer.data()), keep});
    if (!written) return fail(written.error());
    copied += keep;
    if (keep < *n) return fail(too_large_text);
  }
  return out->close();
}

Result<void> link_entry(std::string_view target_name, const fs::path& link) {
  std::error_code ec;
  fs::remove(link, ec);
  fs::create_symlink(fs::path(std::string(target_name)), link, ec);
  if (ec) return fail(sys::os_error_text(ec));
  return {};
}

}  // namespace

std::string engine_folder_name(std::string_view sha256) {
  std::string name = "e-";
  for (char c : sha256.substr(0, 12)) name.push_back(lower(c));
  return name;
}

Result<void> unpack_engine_zip(const fs::path& archive_path, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail(sys::os_error_text(ec));
  auto archive = open_engine_archive(archive_path);
  if (!archive) return fail(archive.error());

  int written = 0;
  while (true) {
    // Every entry is opened, also one that is skipped: an encrypted one fails the unpack.
    auto entry = (*archive)->next();
    if (!entry) return fail(entry.error());
    if (!*entry) break;
    const ArchiveEntry& e = **entry;
    std::string_view name = e.name;
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;
    std::string_view leaf = leaf_of(name);
    if (!plain_name(leaf)) continue;
    std::string low = lowered(leaf);
    bool server = low == engine_exe_name;
    if (!server && !library_name(low)) continue;

    if (e.kind == ArchiveEntry::Kind::link) {
      // Versioned libraries link to each other inside the folder; nothing may point elsewhere.
      std::string_view target = e.link_target;
      if (server || !plain_name(target) || !library_name(lowered(target))) continue;
      if (auto r = link_entry(target, dest / std::string(leaf)); !r) return r;
      continue;
    }
    if (e.kind != ArchiveEntry::Kind::file) continue;
    // File names are case-sensitive here, so the server program gets the name it is looked up by.
    fs::path target = dest / (server ? std::string(engine_exe_name) : std::string(leaf));
    if (auto r = copy_entry(**archive, e.size, target); !r) return r;
    if (server) {
      fs::permissions(target,
                      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add, ec);
      if (ec) return fail(sys::os_error_text(ec));
    }
    ++written;
  }
  if (written == 0) return fail("no engine in the pack");
  auto st = fs::symlink_status(dest / std::string(engine_exe_name), ec);
  if (ec || !fs::is_regular_file(st)) return fail("no engine in the pack");
  return {};
}

}  // namespace kivo_desktop::ai
