#pragma once
// SHA-256 of the downloaded pack files.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"

namespace kivo_desktop::ai {

using Sha256 = std::array<std::uint8_t, 32>;

// 64 lower-case hex digits, first byte first.
std::string digest_hex(const Sha256& digest);
// The file read 1 MiB at a time; the system's error text when it cannot be opened or read.
Result<Sha256> file_sha256(const std::filesystem::path& path);
// SHA-256 of a file as it is written: the bytes are hashed on a thread of its own while
// the next ones arrive, so that the check after the download needs no second read.
class StreamSha256 {
 public:
  StreamSha256();
  ~StreamSha256();
  StreamSha256(const StreamSha256&) = delete;
  StreamSha256& operator=(const StreamSha256&) = delete;

  // Starts over with the first n bytes of the file (none: an empty start).
  Result<void> restart(const std::filesystem::path& path, std::uint64_t n);
  // Hashes a copy of the bytes, in order after those before.
  void update(const char* bytes, std::size_t n);
  // Bytes hashed since the last start.
  std::uint64_t covered() const { return covered_; }
  // The digest of those bytes; then starts over empty.
  Sha256 finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint64_t covered_ = 0;
};

// Same length, equal but for ASCII letter case.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace kivo_desktop::ai
