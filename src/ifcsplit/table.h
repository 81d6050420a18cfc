#pragma once
// A table of plain records that grows in place inside address space reserved for its
// largest possible size: no copies while it grows, and parts of it may be filled from
// several threads once they are committed.
#include <cstddef>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "sys/memory.h"

namespace kivo_desktop::ifcsplit {

template <class T>
class Table {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Table() = default;
  // Room for at most max_size records; throws std::bad_alloc when none can be reserved.
  explicit Table(std::size_t max_size) : range_(sizeof(T) * (max_size == 0 ? 1 : max_size)) {
    if (!range_.data()) throw std::bad_alloc();
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return reinterpret_cast<T*>(range_.data()); }
  const T* data() const { return reinterpret_cast<const T*>(range_.data()); }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  const T& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("table index");
    return data()[i];
  }
  const T& back() const { return data()[size_ - 1]; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

  // Makes records up to n usable (their contents unset); throws std::bad_alloc beyond the
  // reservation or when the system refuses the memory.
  void grow_to(std::size_t n) {
    if (n > size_ && !range_.commit(n * sizeof(T))) throw std::bad_alloc();
    size_ = n;
  }
  void shrink_to(std::size_t n) {
    if (n < size_) size_ = n;
  }
  void push_back(const T& value) {
    grow_to(size_ + 1);
    data()[size_ - 1] = value;
  }

 private:
  sys::AddressRange range_;
  std::size_t size_ = 0;
};

}  // namespace kivo_desktop::ifcsplit
