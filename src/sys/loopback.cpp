/*
 * Opens TCP sockets that bind or connect to 127.0.0.1. free_loopback_port binds to port 0 so that
 * the system picks a port, reads it back and closes the socket. connect starts a non-blocking
 * connect, bounds the wait with poll and a deadline, then makes the socket blocking again. After
 * that, send_all and receive_until_close are plain blocking loops that only set_receive_timeout
 * limits.
 */
#include "sys/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "sys/handles.h"
#include "sys/os_error.h"

namespace kivo_desktop::sys {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // htons and htonl put the port and the loopback address into network byte order.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

Result<void> set_nonblocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return fail(os_error_text(errno));
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) < 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace

Result<std::uint16_t> free_loopback_port() {
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return fail(os_error_text(errno));
  auto addr = loopback(0);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
      ::listen(s.get(), 128) < 0)
    return fail(os_error_text(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) < 0)
    return fail(os_error_text(errno));
  // The socket closes on return, so another program may take the port before it is used.
  return ntohs(addr.sin_port);
}

Result<std::optional<LoopbackConnection>> LoopbackConnection::connect(
    std::uint16_t port, std::chrono::milliseconds limit) {
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return fail(os_error_text(errno));
  if (auto r = set_nonblocking(s.get(), true); !r) return fail(r.error());
  auto addr = loopback(port);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect; after EINTR the connect also
    // goes on by itself, so both wait for writability.
    if (errno != EINPROGRESS && errno != EINTR) return fail(os_error_text(errno));
    // The steady clock does not jump when the wall clock is set, so the deadline holds.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // A passed deadline gives none, not an error; 0 ms left still lets poll check once.
      if (left.count() < 0) return std::optional<LoopbackConnection>();
      pollfd p{s.get(), POLLOUT, 0};
      int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error_text(errno));
      // poll ran out of time: none.
      if (n == 0) return std::optional<LoopbackConnection>();
      break;
    }
    // Writability only says that the connect finished; SO_ERROR tells whether it worked, for
    // instance a refusal.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) < 0)
      return fail(os_error_text(errno));
    if (err != 0) return fail(os_error_text(err));
  }
  // Blocking again, so that sends and receives wait instead of failing with EAGAIN.
  if (auto r = set_nonblocking(s.get(), false); !r) return fail(r.error());
  return std::optional<LoopbackConnection>(LoopbackConnection(std::move(s)));
}

Result<void> LoopbackConnection::set_receive_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // For example 2500 ms gives 2 s and 500,000 µs.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0)
    return fail(os_error_text(errno));
  return {};
}

Result<void> LoopbackConnection::send_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // No SIGPIPE when the server has closed already: that is an error like any other.
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // send may take only part of the bytes; the rest goes on the next round.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::vector<std::uint8_t>> LoopbackConnection::receive_until_close() {
  std::vector<std::uint8_t> out;
  constexpr std::size_t step = std::size_t{64} * 1024;
  while (true) {
    std::size_t at = out.size();
    // Grows by 64 KiB each round and lets recv write straight into the new tail.
    out.resize(at + step);
    ssize_t n = ::recv(fd_.get(), out.data() + at, step, 0);
    if (n < 0) {
      // Trims the unused tail before the retry or the failure; a receive time-out fails here too,
      // and the bytes received so far are dropped.
      out.resize(at);
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    out.resize(at + static_cast<std::size_t>(n));
    // Zero means the peer closed its side.
    if (n == 0) return out;
  }
}

}  // namespace kivo_desktop::sys
