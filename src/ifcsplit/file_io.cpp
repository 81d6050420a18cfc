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

Result<void> BufferedReader::read_exact(char* out, std::size_t n) {
  while (n > 0) {
    auto span = peek();
    if (!span) return fail(span.error());
    if (span->empty()) return fail(std::string(short_read_text));
    std::size_t take = std::min(n, span->size());
    std::memcpy(out, span->data(), take);
    consume(take);
    out += take, n -= take;
  }
  return {};
}

Result<void> BufferedReader::skip_to(std::uint64_t offset) {
  while (position_ < offset) {
    auto span = peek();
    if (!span) return fail(span.error());
    if (span->empty()) return {};
    consume(static_cast<std::size_t>(std::min<std::uint64_t>(offset - position_, span->size())));
  }
  return {};
}

Result<BufferedWriter> BufferedWriter::create(const std::filesystem::path& path) {
  errno = 0;
  FileHandle f(std::fopen(path.c_str(), "wb"));
  if (!f) return fail(os_error_text(errno ? errno : EIO));
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  return BufferedWriter(std::move(f));
}

Result<void> BufferedWriter::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > write_buffer_size) {
    if (auto r = flush(); !r) return r;
    if (bytes.size() >= write_buffer_size) {
      errno = 0;
      if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
        return fail(os_error_text(errno ? errno : EIO));
      return {};
    }
  }
  buffer_.append(bytes);
  return {};
}

Result<void> BufferedWriter::flush() {
  if (buffer_.empty()) return {};
  errno = 0;
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_.get()) != buffer_.size())
    return fail(os_error_text(errno ? errno : EIO));
  buffer_.clear();
  return {};
}

Result<void> BufferedWriter::close() {
  if (auto r = flush(); !r) return r;
  errno = 0;
  int rc = std::fclose(file_.release());
  if (rc != 0) return fail(os_error_text(errno ? errno : EIO));
  return {};
}

}  // namespace kivo_desktop::ifcsplit
