/*
 * Reads through one fixed buffer, or walks a memory view. peek refills only when empty, and
 * consume advances the buffer and the position together.
 */
#include "ifcsplit/file_io.h"

namespace kivo_desktop::ifcsplit {

BufferedReader::BufferedReader(const sys::File& file, std::size_t capacity)
    : file_(&file), buffer_(capacity) {
  begin_ = end_ = buffer_.data();
}

BufferedReader::BufferedReader(std::string_view memory)
    : begin_(memory.data()), end_(memory.data() + memory.size()) {}

Result<std::span<const char>> BufferedReader::peek() {
  if (begin_ == end_ && file_) {
    auto got = file_->read_at(position_,
                              {reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_.size()});
    if (!got) return fail(got.error());
    begin_ = buffer_.data();
    // A read of zero bytes leaves the span empty, marking the end.
    end_ = begin_ + *got;
  }
  return std::span<const char>(begin_, end_);
}

}  // namespace kivo_desktop::ifcsplit
