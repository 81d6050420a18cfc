/*
 * Makes anonymous memory files with memfd_create and maps memory files with mmap. create sizes the
 * new file with ftruncate and seals it against shrinking, growing and further sealing. It then
 * hands the file to map, which checks those seals when asked, reads the size with fstat and maps
 * the whole file shared. The object owns the descriptor and the mapping. Moving empties the
 * source, and destruction or assignment unmaps.
 */
#include "sys/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "sys/os_error.h"

namespace kivo_desktop::sys {
namespace {

constexpr int size_seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

std::unexpected<std::string> last_error() { return fail(os_error_text(errno)); }

}  // namespace

Result<SharedMemory> SharedMemory::create(const char* name, std::size_t size) {
  UniqueFd fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) return last_error();
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return last_error();
  if (::fcntl(fd.get(), F_ADD_SEALS, size_seals) != 0) return last_error();
  return map(std::move(fd), true, true);
}

Result<SharedMemory> SharedMemory::map(UniqueFd fd, bool writable, bool sealed_size) {
  if (sealed_size) {
    int seals = ::fcntl(fd.get(), F_GET_SEALS);
    if (seals < 0) return last_error();
    // All three seals must be present. A file lacking any of them is refused with EPERM's text.
    if ((seals & size_seals) != size_seals) return fail(os_error_text(EPERM));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  auto size = static_cast<std::size_t>(st.st_size);
  // Nothing is mapped for an empty file, as mmap rejects length zero; bytes() is then empty.
  if (size == 0) return SharedMemory(std::move(fd), nullptr, 0);
  int protection = PROT_READ | (writable ? PROT_WRITE : 0);
  void* data = ::mmap(nullptr, size, protection, MAP_SHARED, fd.get(), 0);
  if (data == MAP_FAILED) return last_error();
  return SharedMemory(std::move(fd), static_cast<std::uint8_t*>(data), size);
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, size_);
    fd_ = std::move(other.fd_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SharedMemory::~SharedMemory() {
  if (data_) ::munmap(data_, size_);
}

void SharedMemory::release(std::size_t offset, std::size_t size) {
  // A range starting at or past the end does nothing, and one running past the end is cut there.
  // For example, offset 4096 and size 10000 on 8192 bytes frees 4096 bytes.
  if (offset >= size_) return;
  size = std::min(size, size_ - offset);
  // Punching a hole frees the pages for every mapping; the size seals allow it.
  ::fallocate(fd_.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
              static_cast<off_t>(size));
}

}  // namespace kivo_desktop::sys
