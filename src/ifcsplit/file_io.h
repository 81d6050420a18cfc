#pragma once
// Buffered reading of the model's header, with the system's error texts.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sys/file.h"
#include "sys/os_error.h"

namespace kivo_desktop::ifcsplit {

using sys::os_error_text;

// Reads the source sequentially through one buffer; the data may also come from memory.
class BufferedReader {
 public:
  // The file must outlive the reader.
  BufferedReader(const sys::File& file, std::size_t capacity);
  explicit BufferedReader(std::string_view memory);

  // The buffered bytes, refilled when empty; empty at the end of the data.
  Result<std::span<const char>> peek();
  void consume(std::size_t n) { begin_ += n, position_ += n; }
  std::uint64_t position() const { return position_; }

 private:
  const sys::File* file_ = nullptr;
  std::vector<char> buffer_;
  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  std::uint64_t position_ = 0;
};

}  // namespace kivo_desktop::ifcsplit
