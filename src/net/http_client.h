#pragma once
// The HTTP client over libcurl: HEAD for sizes, GET (from an offset) with a body receiver.
// One client keeps its connection between requests.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo_desktop::net {

// Which addresses a client fetches; redirects are followed to https only, unless plain http
// is allowed everywhere.
enum class Schemes {
  https_only,
  http_and_https,
#ifdef KIVO_TEST_HOOKS
  https_and_loopback_http,  // plain http to 127.0.0.1 too, never through a proxy
#endif
};

// Whether url is an address the rule allows.
bool address_allowed(std::string_view url, Schemes schemes);

struct HttpSettings {
  long connect_seconds = 30;
  // Less than a byte a second for this long ends a transfer: no head yet, or a stalled body.
  long stall_seconds = 60;
  long total_seconds = 0;  // 0: no limit
  long max_redirects = 10;
  long receive_buffer = 0;  // 0: libcurl's own
  Schemes schemes = Schemes::https_only;
  std::string proxy{};    // empty: the environment's
  std::string ca_file{};  // empty: the system's certificate store
  // Raising it ends a transfer at once, with the error "stopped".
  std::stop_token stop{};
  // A transfer's error when its receiver throws std::bad_alloc, or anything else.
  std::string out_of_memory_text = "out of memory";
  std::string receive_failed_text = "the transfer could not be received";
};

struct Head {
  long status = 0;
  std::optional<std::string> content_length;  // the raw header value, when sent
};

// Receives one answer's body; returning false stops the exchange. Whatever it throws becomes
// the exchange's error: nothing unwinds through libcurl.
class BodyReceiver {
 public:
  virtual ~BodyReceiver() = default;
  // Once, before any body byte (also for an empty body), with the final answer's head.
  virtual bool begin(const Head& head) = 0;
  virtual bool data(const char* bytes, std::size_t n) = 0;
};

enum class BodyEnd { complete, stopped };

class HttpClient {
 public:
  static Result<HttpClient> make(HttpSettings settings);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // The client's error text when the request fails, also for an address the rule refuses.
  Result<Head> head(const std::string& url);
  // GET, with "Range: bytes=<from>-" when from > 0. `complete` when the body ended without
  // failure, `stopped` when the receiver stopped it; else the client's error text.
  Result<BodyEnd> get(const std::string& url, std::uint64_t from, BodyReceiver& receiver);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo_desktop::net
