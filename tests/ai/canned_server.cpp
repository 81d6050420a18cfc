/*
 * Loopback test servers. CannedServer accepts on a background thread, records each request, then
 * either sends one fixed reply and closes or holds the connection open. FullListener fills a
 * listener's accept queue so that later connects hang. RefusingPort binds a port without
 * listening, so connects to it are refused.
 */
#include "canned_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace kivo_test {
namespace {

// A socket bound to a port of the system's choice on 127.0.0.1.
int bind_loopback(std::uint16_t& port) {
  // Any setup failure aborts. Port 0 in the address lets the system choose.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reveals the port the system chose.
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

// Reads one request: the head, then as many body bytes as Content-Length says.
std::string read_request(int fd) {
  std::string in;
  char buf[65536];
  // npos means the head has not fully arrived yet.
  std::size_t want = std::string::npos;
  while (want == std::string::npos || in.size() < want) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
    if (want == std::string::npos) {
      auto end = in.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      auto at = in.find("Content-Length: ");
      // 16 is the length of "Content-Length: "; without that header the body is taken as empty.
      std::size_t length = at == std::string::npos ? 0 : std::strtoull(in.c_str() + at + 16, nullptr, 10);
      // With the blank line found at 100 and a length of 10, want is 100 + 4 + 10 = 114 bytes.
      want = end + 4 + length;
    }
  }
  return in;
}

}  // namespace

CannedServer::CannedServer(std::string reply, Mode mode) : reply_(std::move(reply)), mode_(mode) {
  listener_ = listen_loopback(16, port_);
  thread_ = std::thread([this] { run(); });
}

CannedServer::~CannedServer() {
  // The flag is set before the shutdown; run re-reads it at least every 50 ms.
  stop_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
  for (int fd : held_) ::close(fd);
}

std::vector<std::string> CannedServer::requests() const {
  std::lock_guard lock(m_);
  return requests_;
}

void CannedServer::run() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The timeout lets the loop notice stop_ even when no connection arrives.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto request = read_request(fd);
    {
      std::lock_guard lock(m_);
      requests_.push_back(request);
    }
    if (mode_ == Mode::hold) {
      // Held connections stay open until the destructor closes them after the thread has joined.
      held_.push_back(fd);
      continue;
    }
    std::string_view out = reply_;
    while (!out.empty()) {
      // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
      ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      out.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
}

FullListener::FullListener() {
  // Backlog 0 keeps the queue as short as the system allows.
  listener_ = listen_loopback(0, port_);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The accept queue takes backlog + 1 connections; later handshakes go unanswered.
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so connect returns at once even when the handshake goes unanswered.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers_.push_back(fd);
  }
}

FullListener::~FullListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listener_);
}

// Bound but never listening: connections to port_ are refused while this socket holds it.
RefusingPort::RefusingPort() : socket_(bind_loopback(port_)) {}

}  // namespace kivo_test
