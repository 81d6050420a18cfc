#pragma once
#include <cstddef>

namespace kivo_desktop::sys {

// Keeps freed piece buffers (up to 32 MiB each) in the heap for the next call instead of
// mapping fresh pages for every piece: page faults dominated bulk reads and writes.
void keep_piece_buffers();

// A range of address space reserved up front and made usable from its start as it fills,
// so that a table can grow in place without copying. Reserving costs no memory; committed
// pages cost memory only once touched, and large ranges ask for huge pages.
class AddressRange {
 public:
  AddressRange() = default;
  // Empty when the range cannot be reserved.
  explicit AddressRange(std::size_t bytes);
  AddressRange(AddressRange&& other) noexcept;
  AddressRange& operator=(AddressRange&& other) noexcept;
  AddressRange(const AddressRange&) = delete;
  AddressRange& operator=(const AddressRange&) = delete;
  ~AddressRange();

  char* data() const { return base_; }
  std::size_t reserved() const { return reserved_; }
  std::size_t committed() const { return committed_; }
  // Makes at least the first `bytes` usable; false when the system refuses.
  bool commit(std::size_t bytes);

 private:
  char* base_ = nullptr;
  std::size_t reserved_ = 0;
  std::size_t committed_ = 0;
};

}  // namespace kivo_desktop::sys
