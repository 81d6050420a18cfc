#pragma once
// Plain TCP over the loopback interface: a free port, and one client connection.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "sys/handles.h"

namespace kivo_desktop::sys {

// A port on 127.0.0.1 that the system had free a moment ago (the listener is closed again).
Result<std::uint16_t> free_loopback_port();

class LoopbackConnection {
 public:
  // Connects to 127.0.0.1:port within the limit. None when the limit passed; the error is the
  // system's text (a refused connection, for instance).
  static Result<std::optional<LoopbackConnection>> connect(std::uint16_t port,
                                                           std::chrono::milliseconds limit);

  // Limits each single receive.
  Result<void> set_receive_timeout(std::chrono::milliseconds timeout);
  Result<void> send_all(std::span<const std::uint8_t> bytes);
  // Everything until the peer closes; a receive error (its time-out too) is the system's text.
  Result<std::vector<std::uint8_t>> receive_until_close();

 private:
  explicit LoopbackConnection(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace kivo_desktop::sys
