#pragma once
// A small HTTP/1.1 file server on 127.0.0.1 that can misbehave on purpose: HEAD with odd or
// missing sizes, Range ignored, redirects, error statuses, dropped, stalled or slow bodies,
// fixed bytes as the whole answer, or no answer at all.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kivo_test {

// Deterministic bytes, a little more than one 256 KiB chunk by default.
std::string payload(std::size_t n = 300'000, unsigned seed = 1);

struct Route {
  std::string body;
  int head_status = 200;
  int get_status = 200;
  // Content-Length sent on HEAD: the body's size unless set; none at all when head_length_absent.
  std::optional<std::string> head_length;
  bool head_length_absent = false;
  bool honour_range = true;
  std::string redirect;  // "302 Found" to this path
  int drops = 0;  // the next N bodies end with the connection closed...
  std::size_t drop_after = 0;  // ...after this many bytes
  int stalls = 0;  // the next N bodies stop sending (connection kept open)...
  std::size_t stall_after = 0;  // ...after this many bytes
  std::size_t piece = 65536;  // bytes per send
  std::chrono::microseconds pace{0};  // pause between pieces
  std::optional<std::string> raw;  // the whole answer to any method, sent as it is
  bool hold = false;  // no answer: the connection stays open until the client goes
};

struct SeenRequest {
  std::string method, path, range;
  std::string text;  // head and body as received
};

class PackServer {
 public:
  PackServer();
  ~PackServer();
  PackServer(const PackServer&) = delete;
  PackServer& operator=(const PackServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  // The route "*" answers the paths that have none of their own.
  void set(const std::string& path, Route route);
  // Changes a route (answers already being sent keep the old one).
  template <class F>
  void edit(const std::string& path, F&& f) {
    std::lock_guard lock(m_);
    auto copy = routes_[path] ? std::make_shared<Route>(*routes_[path]) : std::make_shared<Route>();
    f(*copy);
    routes_[path] = std::move(copy);
  }
  std::vector<SeenRequest> requests() const;
  std::vector<SeenRequest> requests(const std::string& method, const std::string& path) const;
  std::uint64_t body_bytes_sent() const { return body_bytes_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> body_bytes_{0};
  mutable std::mutex m_;
  std::map<std::string, std::shared_ptr<Route>> routes_;  // shared: bodies may be large
  std::vector<SeenRequest> seen_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace kivo_test
