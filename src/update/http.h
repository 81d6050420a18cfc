#pragma once
// GET over libcurl for the updater: https only; in test builds also plain http to 127.0.0.1,
// when the test driver pointed the updater at a local service.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo_desktop::update {

enum class Transport {
  https_only,
#ifdef KIVO_TEST_HOOKS
  local_http_too,
#endif
};

// Refuses an address the transport does not allow; the error names it.
Result<void> check_address(std::string_view url, Transport transport);

struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // as announced by the final answer
};

// Called for every received piece of the body of a 2xx answer; an error stops the transfer
// and is the transfer's error.
using PieceSink =
    std::function<Result<void>(std::span<const std::uint8_t> piece, const HttpHead& head)>;

struct HttpLimits {
  long connect_timeout_s = 30;
  long total_timeout_s = 0;  // 0: no limit
  long stall_timeout_s = 60;  // ends a transfer that received nothing for this long
};

// GETs url. Only a 2xx answer's body reaches sink; the answer's head is returned in every
// case in which the server answered. Errors are the transfer's own texts or the sink's; a
// raised stop ends the transfer at once.
Result<HttpHead> http_get(std::string_view url, Transport transport, const HttpLimits& limits,
                          const PieceSink& sink, std::stop_token stop = {});

// The standard reason phrase of a status code; empty for a code without one.
std::string_view reason_phrase(long status);
// "404 Not Found": the code and its standard phrase. The phrase a server sent is never used:
// it is the server's own text, and HTTP/2 has none.
std::string status_text(const HttpHead& head);

}  // namespace kivo_desktop::update
