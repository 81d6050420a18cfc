#pragma once
// Buffered file reading and writing for the splitter, with the system's error texts.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "framework/result.h"
#include "sys/file.h"
#include "sys/os_error.h"

namespace kivo_desktop::ifcsplit {

using sys::os_error_text;

inline constexpr std::size_t read_buffer_size = 8 * 1024 * 1024;
inline constexpr std::size_t write_buffer_size = 4 * 1024 * 1024;
inline constexpr std::string_view short_read_text = "failed to fill whole buffer";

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
  // Exactly n bytes, or "failed to fill whole buffer".
  Result<void> read_exact(char* out, std::size_t n);
  // Reads and discards up to the absolute offset; stops early at the end of the data.
  Result<void> skip_to(std::uint64_t offset);

 private:
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  std::uint64_t position_ = 0;
};

// A fresh file behind a 4 MiB buffer. Whatever had the file's name is never written into:
// a file there is replaced, a link or a folder there fails the creation.
class BufferedWriter {
 public:
  static Result<BufferedWriter> create(const std::filesystem::path& path);
  Result<void> write(std::string_view bytes);
  // Flushes and closes the file; its length as the file system tells it.
  Result<std::uint64_t> close();

 private:
  explicit BufferedWriter(sys::File file) : file_(std::move(file)) { buffer_.reserve(write_buffer_size); }
  Result<void> flush();
  Result<void> put(std::string_view bytes);
  sys::File file_;
  std::uint64_t written_ = 0;
  std::string buffer_;
};

}  // namespace kivo_desktop::ifcsplit
