#pragma once
// Buffered reading of the model's header, with the system's error texts.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"
#include "sys/os_error.h"

namespace kivo_desktop::ifcsplit {

using sys::os_error_text;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Read-only source file (others may still read, write or delete it).
Result<FileHandle> open_for_reading(const std::filesystem::path& path);

// Reads the source sequentially through one buffer; the data may also come from memory.
class BufferedReader {
 public:
  BufferedReader(std::FILE* file, std::size_t capacity);
  explicit BufferedReader(std::string_view memory);

  // The buffered bytes, refilled when empty; empty at the end of the data.
  Result<std::span<const char>> peek();
  void consume(std::size_t n) { begin_ += n, position_ += n; }
  std::uint64_t position() const { return position_; }

 private:
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  std::uint64_t position_ = 0;
};

}  // namespace kivo_desktop::ifcsplit
