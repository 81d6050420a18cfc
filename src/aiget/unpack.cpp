#include "aiget/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "ai/ai.h"
#include "aiget/pack_files.h"
#include "sys/os_error.h"

namespace kivo_desktop::ai {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t copy_buffer_size = 8192;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

std::string errno_text() { return sys::os_error_text(errno); }

std::string reader_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "the archive cannot be read";
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool plain_name(std::string_view leaf) {
  if (leaf.empty() || leaf == "." || leaf == "..") return false;
  for (char c : leaf) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_';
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

Result<void> copy_entry(archive* a, const fs::path& target) {
  // A link left at this name by an earlier unpack must not be written through.
  std::error_code ec;
  fs::remove(target, ec);
  FilePtr out(std::fopen(target.c_str(), "wbx"));
  if (!out) return fail(errno_text());
  std::array<char, copy_buffer_size> buffer;
  while (true) {
    la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n < 0) return fail(reader_text(a));
    if (n == 0) break;
    if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out.get()) != static_cast<std::size_t>(n))
      return fail(errno_text());
  }
  if (std::fclose(out.release()) != 0) return fail(errno_text());
  return {};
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
  FilePtr file(std::fopen(archive_path.c_str(), "rb"));
  if (!file) return fail(errno_text());

  ArchivePtr a(archive_read_new());
  archive_read_support_format_zip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_filter_gzip(a.get());
  if (archive_read_open_fd(a.get(), fileno(file.get()), copy_buffer_size) != ARCHIVE_OK)
    return fail(reader_text(a.get()));

  int written = 0;
  while (true) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(reader_text(a.get()));
    // An encrypted entry fails the unpack even when it would be skipped.
    if (archive_entry_is_encrypted(entry)) {
      char probe;
      if (archive_read_data(a.get(), &probe, 1) < 0) return fail(reader_text(a.get()));
      return fail("Passphrase required for this entry");
    }
    const char* stored = archive_entry_pathname(entry);
    std::string_view name = stored ? stored : "";
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;
    std::string_view leaf = leaf_of(name);
    if (!plain_name(leaf)) continue;
    std::string low = lowered(leaf);
    bool server = low == engine_exe_name;
    if (!server && !library_name(low)) continue;

    auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      // Versioned libraries link to each other inside the folder; nothing may point elsewhere.
      const char* to = archive_entry_symlink(entry);
      std::string_view target = to ? to : "";
      if (server || !plain_name(target) || !library_name(lowered(target))) continue;
      if (auto r2 = link_entry(target, dest / std::string(leaf)); !r2) return r2;
      continue;
    }
    if (type != AE_IFREG || archive_entry_hardlink(entry)) continue;
    // File names are case-sensitive here, so the server program gets the name it is looked up by.
    fs::path target = dest / (server ? std::string(engine_exe_name) : std::string(leaf));
    if (auto r2 = copy_entry(a.get(), target); !r2) return r2;
    if (server) {
      fs::permissions(target, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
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
