#pragma once
// The small HTTP/1.1 client for the local AI server: one request per loopback connection,
// the whole answer read until the server closes it.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/command.h"

namespace kivo_desktop::ai {

using framework::Bytes;

inline constexpr auto connect_limit = std::chrono::seconds(2);

// The request head: method, path, bearer key and body length filled in.
std::string request_head(std::string_view method, std::string_view path, std::string_view key,
                         std::size_t body_length);

// The answer's body when the status is 200, else "engine <status>", or the client's own texts
// ("no answer", "no status", "bad chunk").
Result<Bytes> read_http_answer(std::span<const std::uint8_t> received);
// The chunked body of `rest`; stops quietly at the end or at a cut-off chunk.
Result<Bytes> decode_chunks(std::span<const std::uint8_t> rest);

// One exchange with 127.0.0.1:port. The time-out limits each receive, in whole seconds.
Result<Bytes> local_http_request(std::uint16_t port, std::string_view key, std::string_view method,
                                 std::string_view path, std::span<const std::uint8_t> body,
                                 unsigned timeout_seconds);

}  // namespace kivo_desktop::ai
