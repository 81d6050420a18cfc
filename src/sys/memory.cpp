#include "sys/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <utility>

namespace kivo_desktop::sys {
namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;
// Commits grow by at least this much, so that a growing table costs few system calls.
constexpr std::size_t commit_step = std::size_t{32} << 20;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void keep_piece_buffers() {
  // Blocks below 64 MiB come from the heap; at most 128 MiB of free heap is kept.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

AddressRange::AddressRange(std::size_t bytes) {
  if (bytes == 0) return;
  std::size_t size = round_up(bytes, huge_page);
  // Inaccessible until committed: a reservation counts against no memory limit.
  void* p = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
  base_ = static_cast<char*>(p);
  reserved_ = size;
}

AddressRange::AddressRange(AddressRange&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      reserved_(std::exchange(other.reserved_, 0)),
      committed_(std::exchange(other.committed_, 0)) {}

AddressRange& AddressRange::operator=(AddressRange&& other) noexcept {
  if (this != &other) {
    if (base_) ::munmap(base_, reserved_);
    base_ = std::exchange(other.base_, nullptr);
    reserved_ = std::exchange(other.reserved_, 0);
    committed_ = std::exchange(other.committed_, 0);
  }
  return *this;
}

AddressRange::~AddressRange() {
  if (base_) ::munmap(base_, reserved_);
}

bool AddressRange::commit(std::size_t bytes) {
  if (bytes <= committed_) return true;
  if (bytes > reserved_) return false;
  std::size_t want =
      std::min(reserved_, round_up(std::max(bytes, committed_ + commit_step), huge_page));
  if (::mprotect(base_ + committed_, want - committed_, PROT_READ | PROT_WRITE) != 0) return false;
  // Fewer page faults for large tables; only a hint.
  ::madvise(base_ + committed_, want - committed_, MADV_HUGEPAGE);
  committed_ = want;
  return true;
}

}  // namespace kivo_desktop::sys
