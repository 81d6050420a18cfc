#pragma once
// Loopback listeners that take no requests.
#include <cstdint>
#include <vector>

#include "sys/handles.h"

namespace kivo_test {

// A listener whose queue is full, so that a further connect gets no answer.
class FullListener {
 public:
  FullListener();
  std::uint16_t port() const { return port_; }

 private:
  kivo_desktop::sys::UniqueFd listener_;
  std::vector<kivo_desktop::sys::UniqueFd> fillers_;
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
