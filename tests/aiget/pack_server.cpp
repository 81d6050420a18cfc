/*
 * Runs a test HTTP server on the loopback address, with one accepting thread and one thread for
 * each connection. Each connection reads one request and records it in seen_. It finds a Route by
 * exact path, or else "*", answers once, then closes. routes_, seen_ and connections_ are shared
 * under m_. stop_ ends every waiting loop, and body_bytes_ totals the body bytes sent across all
 * connections.
 */
#include "aiget/pack_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kivo_test {

// The same n and seed always give the same bytes, so a test can compare what was downloaded. Each
// byte is the low 8 bits of the generator state shifted right by 16.
std::string payload(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}
namespace {

// send may write only part of the data, so the loop repeats until all of it is out. MSG_NOSIGNAL
// turns a closed peer into a failed return instead of a SIGPIPE. Only the body pieces pass a
// counter, so headers never count toward body_bytes_.
bool send_all(int fd, std::string_view data, std::atomic<std::uint64_t>* counter = nullptr) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    if (counter) *counter += static_cast<std::uint64_t>(n);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Any status not listed here still gets a well-formed status line, with the word "Status".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Status";
  }
}

}  // namespace

// The address is zeroed, so its port is 0 and the kernel picks a free one; getsockname then reads
// which port it chose. Any failure to set up aborts the test run.
PackServer::PackServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0)
    std::abort();
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// stop_ is set first so the accept loop and any held or stalled answer end within one 20 ms poll.
// The acceptor is joined before the connection threads, so no new thread is added while they are
// being joined.
PackServer::~PackServer() {
  stop_ = true;
  acceptor_.join();
  for (auto& t : connections_) t.join();
  ::close(listen_fd_);
}

std::string PackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void PackServer::set(const std::string& path, Route route) {
  std::lock_guard lock(m_);
  routes_[path] = std::make_shared<Route>(std::move(route));
}

std::vector<SeenRequest> PackServer::requests() const {
  std::lock_guard lock(m_);
  return seen_;
}

std::vector<SeenRequest> PackServer::requests(const std::string& method,
                                              const std::string& path) const {
  std::vector<SeenRequest> out;
  for (auto& r : requests()) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

// The 20 ms poll timeout lets the loop notice stop_ instead of blocking in accept.
void PackServer::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(m_);
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

// The 5 s timeouts keep recv and send from blocking for good on a client that has gone quiet.
void PackServer::serve(int fd) {
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string head;
  char buf[4096];
  // The request is read until the blank line ends the head; this read may already hold part of the
  // body.
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  SeenRequest req;
  std::size_t content_length = 0;
  auto line_end = head.find("\r\n");
  auto first = head.substr(0, line_end);
  // The path lies between the first and the last space, so "GET /a HTTP/1.1" gives "/a".
  auto sp1 = first.find(' '), sp2 = first.rfind(' ');
  req.method = first.substr(0, sp1);
  req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // Headers are read until the empty line. Names match in any case, and leading spaces are cut
  // from the Range value.
  for (std::size_t at = line_end + 2; at < head.size();) {
    auto e = head.find("\r\n", at);
    if (e == std::string::npos || e == at) break;
    auto h = head.substr(at, e - at);
    auto colon = h.find(':');
    if (colon != std::string::npos && lower(h.substr(0, colon)) == "range") {
      req.range = h.substr(colon + 1);
      while (!req.range.empty() && req.range.front() == ' ') req.range.erase(0, 1);
    }
    if (colon != std::string::npos && lower(h.substr(0, colon)) == "content-length")
      content_length = std::strtoull(h.c_str() + colon + 1, nullptr, 10);
    at = e + 2;
  }
  // The body, as far as the client sends it.
  std::size_t whole = head.find("\r\n\r\n") + 4 + content_length;
  // Reading stops when the peer closes or times out, so text holds only what actually arrived.
  while (head.size() < whole) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  req.text = head;

  std::shared_ptr<const Route> shared;
  bool drop = false, stall = false;
  {
    std::lock_guard lock(m_);
    seen_.push_back(req);
    auto it = routes_.find(req.path);
    if (it == routes_.end()) it = routes_.find("*");
    if (it != routes_.end()) {
      Route& r = *it->second;
      if (req.method == "GET" && r.drops > 0) {
        --r.drops;
        drop = true;
      }
      if (req.method == "GET" && r.stalls > 0) {
        --r.stalls;
        stall = true;
      }
      shared = it->second;
    }
  }
  std::string out;
  if (!shared) {
    send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const Route& route = *shared;
  // The order of checks decides the answer: hold, raw bytes, redirect, HEAD, GET error status,
  // then the body.
  if (route.hold) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    while (!stop_) {
      if (::poll(&p, 1, 20) > 0) return;
    }
    return;
  }
  if (route.raw) {
    send_all(fd, *route.raw);
    return;
  }
  if (!route.redirect.empty()) {
    send_all(fd, "HTTP/1.1 302 Found\r\nLocation: " + route.redirect +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // A HEAD answer sends head_length as text, or the body's size when it is unset, and sends no
  // length at all when head_length_absent is true.
  if (req.method == "HEAD") {
    out =
        "HTTP/1.1 " + std::to_string(route.head_status) + " " + reason(route.head_status) + "\r\n";
    if (!route.head_length_absent)
      out += "Content-Length: " + route.head_length.value_or(std::to_string(route.body.size())) +
             "\r\n";
    out += "Connection: close\r\n\r\n";
    send_all(fd, out);
    return;
  }
  // Any GET status other than 200 sends a five-byte "error" body.
  if (route.get_status != 200) {
    out = "HTTP/1.1 " + std::to_string(route.get_status) + " " + reason(route.get_status) +
          "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nerror";
    send_all(fd, out);
    return;
  }
  std::size_t from = 0;
  int status = 200;
  // Only the first number after "bytes=" is read. For "bytes=100-" on a 300000-byte body, the
  // answer is 206 with "bytes 100-299999/300000" and 299900 bytes. A start at or past the end gets
  // 416. Without honour_range, the whole body goes out with 200.
  if (route.honour_range && req.range.starts_with("bytes=")) {
    from = std::strtoull(req.range.c_str() + 6, nullptr, 10);
    if (from >= route.body.size()) {
      send_all(
          fd,
          "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    status = 206;
  }
  std::string_view body = std::string_view(route.body).substr(from);
  out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (status == 206) {
    out += "Content-Range: bytes " + std::to_string(from) + "-" +
           std::to_string(route.body.size() - 1) + "/" + std::to_string(route.body.size()) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  if (!send_all(fd, out)) return;
  std::size_t sent = 0;
  // Each send is at most piece bytes, cut short at drop_after or stall_after. These limits count
  // from the start of this answer's body, not of the file. With drop_after 1000 and piece 65536,
  // 1000 bytes go out, then n is 0 and the connection closes.
  while (sent < body.size() && !stop_) {
    std::size_t n = std::min(route.piece, body.size() - sent);
    if (drop) n = std::min(n, route.drop_after - std::min(sent, route.drop_after));
    if (stall) n = std::min(n, route.stall_after - std::min(sent, route.stall_after));
    if (n == 0) {
      if (drop) return;
      // Stalled: keep the connection open, send nothing, until the client gives up.
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      while (!stop_) {
        if (::poll(&p, 1, 20) > 0) return;
      }
      return;
    }
    // Only body bytes reach body_bytes_, and a piece counts even if the peer never reads it.
    if (!send_all(fd, body.substr(sent, n), &body_bytes_)) return;
    sent += n;
    if (route.pace.count() > 0) std::this_thread::sleep_for(route.pace);
  }
}

}  // namespace kivo_test
