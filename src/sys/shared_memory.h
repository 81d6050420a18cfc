#pragma once
// Memory shared with another process through a descriptor.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "base/result.h"
#include "sys/handles.h"

namespace kivo_desktop::sys {

// One mapping of a memory file, unmapped and closed by its owner.
class SharedMemory {
 public:
  // A new memory file of `size` zero bytes, mapped for reading and writing. Its size is sealed:
  // whoever gets the descriptor can write the bytes but can neither shrink the file (which
  // would make our own accesses fault) nor grow it.
  static Result<SharedMemory> create(const char* name, std::size_t size);
  // Maps the descriptor's whole file. With `sealed_size` the file must carry the seals that
  // create sets: memory of unknown make is mapped only when it cannot shrink under us.
  static Result<SharedMemory> map(UniqueFd fd, bool writable, bool sealed_size);

  SharedMemory(SharedMemory&& other) noexcept
      : fd_(std::move(other.fd_)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();

  std::span<std::uint8_t> bytes() const { return {data_, size_}; }
  int fd() const { return fd_.get(); }
  // Gives the pages of the range back to the system; they read as zero afterwards, in every
  // process that maps them.
  void release(std::size_t offset, std::size_t size);

 private:
  SharedMemory(UniqueFd fd, std::uint8_t* data, std::size_t size)
      : fd_(std::move(fd)), data_(data), size_(size) {}
  UniqueFd fd_;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kivo_desktop::sys
