/*
 * Holds the run's opened PDF paths behind a mutex; a path's position is the number the page uses
 * to name it. A process-wide list of copy paths reserved during this run sits beside it. add
 * reuses the first entry that same_path matches and appends the rest, append always adds, and
 * entry turns an index back into a path or fails with "no file". The session-copy list is a
 * function-local static, created on first use and shared by every caller.
 */
#include "pdffile/opened.h"

#include "pdffile/paths.h"

namespace kivo_desktop::pdffile {

std::uint64_t Opened::count() const {
  std::lock_guard lock(m_);
  return entries_.size();
}

std::vector<std::filesystem::path> Opened::paths() const {
  // A copy of the entries is returned under the lock, so the caller can use it while others
  // append.
  std::lock_guard lock(m_);
  return entries_;
}

std::vector<std::uint64_t> Opened::add(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::uint64_t> indexes;
  indexes.reserve(paths.size());
  std::lock_guard lock(m_);
  for (const auto& p : paths) {
    std::uint64_t i = 0;
    while (i < entries_.size() && !same_path(entries_[i], p)) ++i;
    // A path repeated within one call is appended once and then found: {a,a} on an empty list
    // gives indexes {0,0}.
    if (i == entries_.size()) entries_.push_back(p);
    indexes.push_back(i);
  }
  return indexes;
}

std::uint64_t Opened::append(std::filesystem::path path) {
  std::lock_guard lock(m_);
  entries_.push_back(std::move(path));
  // The index is taken under the same lock as the push, so it names this entry even while other
  // threads append.
  return entries_.size() - 1;
}

Result<std::filesystem::path> Opened::entry(std::uint64_t index) const {
  std::lock_guard lock(m_);
  if (index >= entries_.size()) return fail("no file");
  return entries_[index];
}

std::vector<std::uint64_t> add_opened(Opened& opened,
                                      const std::vector<std::filesystem::path>& paths) {
  return opened.add(paths);
}

Result<std::filesystem::path> opened_entry(const Opened& opened, std::uint64_t index) {
  return opened.entry(index);
}

namespace {

struct SessionCopies {
  std::mutex m;
  std::vector<std::filesystem::path> paths;
};

SessionCopies& session_copies() {
  static SessionCopies copies;
  return copies;
}

}  // namespace

bool is_session_copy(const std::filesystem::path& path) {
  auto& copies = session_copies();
  std::lock_guard lock(copies.m);
  for (const auto& p : copies.paths)
    if (same_path(p, path)) return true;
  return false;
}

void add_session_copy(const std::filesystem::path& path) {
  auto& copies = session_copies();
  std::lock_guard lock(copies.m);
  copies.paths.push_back(path);
}

}  // namespace kivo_desktop::pdffile
