#pragma once
// A loopback server that answers every connection with fixed bytes, or holds it unanswered.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sys/unique_fd.h"

namespace kivo_test {

class CannedServer {
 public:
  enum class Mode { reply, hold };
  explicit CannedServer(std::string reply, Mode mode = Mode::reply);
  ~CannedServer();
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Every request received so far (head and body as sent).
  std::vector<std::string> requests() const;

 private:
  void run();
  std::string reply_;
  Mode mode_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
  std::thread thread_;
};

// A listener whose queue is full, so that a further connect gets no answer.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

// A port that is bound but not listening, so a connect to it is refused; no one else can take
// the port while this lives.
class RefusingPort {
 public:
  RefusingPort();
  std::uint16_t port() const { return port_; }

 private:
  kivo_desktop::sys::UniqueFd socket_;
  std::uint16_t port_ = 0;
};

}  // namespace kivo_test
