#pragma once
// One page's shared-memory channel in the program: the calls that come over its socket, the
// memory its calls' bodies and raw replies lie in, and the slots that unanswered calls hold.
// Knows nothing of WebKit; shared_channel.h says who gets a link and why the whole is safe.
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "framework/app.h"
#include "framework/gtk/channel.h"
#include "framework/gtk/packet_socket.h"
#include "framework/gtk/web_process/wire.h"
#include "sys/shared_memory.h"

namespace kivo_desktop::framework::gtk {

class SharedLink : public std::enable_shared_from_this<SharedLink> {
 public:
  // Serves the calls that come over `socket` on the main loop. `sender` tells who sends them
  // (asked at each call); `on_broken` is called once when the page's side breaks the rules or
  // goes away, and should drop the link. Made with make_shared.
  SharedLink(App& app, CommandHandler handler, std::function<SendingView()> sender,
             std::function<void(SharedLink*)> on_broken, sys::UniqueFd socket,
             sys::SharedMemory memory);
  SharedLink(const SharedLink&) = delete;
  SharedLink& operator=(const SharedLink&) = delete;

 private:
  struct Outgoing {
    std::vector<std::uint8_t> bytes;
    sys::UniqueFd fd;
  };

  static void on_ready(void* data, GIOCondition events) noexcept;
  // False when the page's side broke the channel.
  bool take_calls();
  bool take_call(std::span<const std::uint8_t> packet);
  bool flush();
  void answer(std::uint32_t id, std::uint32_t slot, CommandReply reply);
  void broken();
  std::span<std::uint8_t> slot_bytes(std::uint32_t slot) const;

  App& app_;
  CommandHandler handler_;
  std::function<SendingView()> sender_;
  std::function<void(SharedLink*)> on_broken_;
  PacketSocket socket_;
  std::shared_ptr<sys::SharedMemory> memory_;  // shared with the calls that read or write it
  std::bitset<wire::slot_count> held_;         // slots whose calls are not answered yet
  std::deque<Outgoing> waiting_;               // answers for which the socket had no room
  std::vector<std::uint8_t> packet_;
  bool broken_ = false;
  FdWatch watch_;
};

}  // namespace kivo_desktop::framework::gtk
