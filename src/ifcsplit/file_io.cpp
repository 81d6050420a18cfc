#include "ifcsplit/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>


namespace kivo_desktop::ifcsplit {

Result<FileHandle> open_for_reading(const std::filesystem::path& path) {
  errno = 0;
  FileHandle f(std::fopen(path.c_str(), "rb"));
  if (!f) return fail(os_error_text(errno ? errno : EIO));
  // Our own buffers do the buffering.
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  return f;
}

BufferedReader::BufferedReader(std::FILE* file, std::size_t capacity)
    : file_(file), buffer_(capacity) {
  begin_ = end_ = buffer_.data();
}

BufferedReader::BufferedReader(std::string_view memory)
    : begin_(memory.data()), end_(memory.data() + memory.size()) {}

Result<std::span<const char>> BufferedReader::peek() {
  if (begin_ == end_ && file_) {
    errno = 0;
    std::size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    if (got == 0 && std::ferror(file_)) return fail(os_error_text(errno ? errno : EIO));
    begin_ = buffer_.data();
    end_ = begin_ + got;
  }
  return std::span<const char>(begin_, end_);
}

}  // namespace kivo_desktop::ifcsplit
