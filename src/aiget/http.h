#pragma once
// The download's HTTP client (one per run): HEAD for sizes, GET with a body receiver.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo_desktop::ai {

struct HttpLimits {
  long connect_seconds = 30;
  // Bounds the wait for an answer's head and each stalled read of its body.
  long stall_seconds = 60;
};

struct HeadAnswer {
  long status = 0;
  std::optional<std::string> content_length;  // the raw header value, when sent
};

// Receives one answer's body; returning false stops the exchange.
class BodyReceiver {
 public:
  virtual ~BodyReceiver() = default;
  // Once, before any body byte (also for an empty body), with the final status.
  virtual bool begin(long status) = 0;
  virtual bool data(const char* bytes, std::size_t n) = 0;
};

enum class BodyEnd { complete, stopped };

class HttpClient {
 public:
  static Result<HttpClient> make(HttpLimits limits);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // The client's error text when the request fails.
  Result<HeadAnswer> head(const std::string& url);
  // GET, with "Range: bytes=<from>-" when from > 0. `complete` when the body ended without
  // failure, `stopped` when the receiver stopped it; else the client's error text.
  Result<BodyEnd> get(const std::string& url, std::uint64_t from, BodyReceiver& receiver);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo_desktop::ai
