#include "listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace kivo_test {
namespace {

// A socket bound to a port of the system's choice on 127.0.0.1.
int bind_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) < 0)
    std::abort();
  port = ntohs(a.sin_port);
  return fd;
}

int listen_loopback(int backlog, std::uint16_t& port) {
  int fd = bind_loopback(port);
  if (::listen(fd, backlog) < 0) std::abort();
  return fd;
}

}  // namespace

FullListener::FullListener() {
  listener_.reset(listen_loopback(0, port_));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The accept queue takes backlog + 1 connections; later handshakes go unanswered.
  for (int i = 0; i < 4; ++i) {
    kivo_desktop::sys::UniqueFd fd(
        ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // Non-blocking: the handshake is left in progress, to fill the queue.
    (void)::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers_.push_back(std::move(fd));
  }
}

RefusingPort::RefusingPort() : socket_(bind_loopback(port_)) {}

}  // namespace kivo_test
