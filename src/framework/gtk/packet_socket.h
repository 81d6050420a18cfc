#pragma once
// One end of a socket pair of sequenced packets, used without blocking. Each packet may carry
// one descriptor. The program and its web-process extension both use it.
#include <glib.h>

#include <cstdint>
#include <span>
#include <vector>

#include "sys/handles.h"

namespace kivo_desktop::framework::gtk {

class PacketSocket {
 public:
  enum class Status { done, later, closed };

  // Both ends, each closed on exec; the first stays here, the second goes to the other side.
  static bool make_pair(sys::UniqueFd& here, sys::UniqueFd& there);
  explicit PacketSocket(sys::UniqueFd fd);

  // Sends one packet, with the descriptor when one is given. `later` when the socket has no
  // room now, `closed` when the other end is gone or the packet can never go.
  Status send(std::span<const std::uint8_t> bytes, int fd = -1);
  // Receives one packet of at most `limit` bytes into `bytes` (resized to the packet), and the
  // descriptor it carries (extra ones are closed). A longer packet counts as `closed`: the
  // other end does not speak our language.
  Status receive(std::vector<std::uint8_t>& bytes, std::size_t limit, sys::UniqueFd& fd);

  int fd() const { return fd_.get(); }

 private:
  sys::UniqueFd fd_;
};

// Watches a descriptor on the main context. The events watched may change at any time, and
// the callback may destroy the watch.
class FdWatch {
 public:
  using Ready = void (*)(void* data, GIOCondition events);
  FdWatch(int fd, GIOCondition events, Ready ready, void* data);
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

  void set_events(GIOCondition events);

 private:
  GSource* source_;
  gpointer tag_;
};

}  // namespace kivo_desktop::framework::gtk
