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
  auto file = sys::File::open(path, sys::File::Mode::create_fresh);
  if (!file) return fail(file.error());
  return BufferedWriter(std::move(*file));
}

Result<void> BufferedWriter::put(std::string_view bytes) {
  auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (auto r = file_.write_all_at(written_, data); !r) return r;
  written_ += bytes.size();
  return {};
}

Result<void> BufferedWriter::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > write_buffer_size) {
    if (auto r = flush(); !r) return r;
    if (bytes.size() >= write_buffer_size) return put(bytes);
  }
  buffer_.append(bytes);
  return {};
}

Result<void> BufferedWriter::flush() {
  if (buffer_.empty()) return {};
  if (auto r = put(buffer_); !r) return r;
  buffer_.clear();
  return {};
}

Result<std::uint64_t> BufferedWriter::close() {
  if (auto r = flush(); !r) return fail(r.error());
  auto size = file_.size();
  if (!size) return size;
  if (auto r = file_.close(); !r) return fail(r.error());
  return size;
}

}  // namespace kivo_desktop::ifcsplit
