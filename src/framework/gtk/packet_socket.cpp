/*
 * Wraps one end of a nonblocking Unix SEQPACKET socket that moves whole packets, each of which can
 * carry a file descriptor. make_pair creates both ends with close-on-exec, and the constructor
 * makes its own end nonblocking. As a result, send and receive report later instead of waiting,
 * and report closed on any other error. FdWatch attaches a custom GLib source to the default main
 * context. While the watch lives, the source calls a plain function with its data and the
 * conditions that are ready.
 */
#include "framework/gtk/packet_socket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace kivo_desktop::framework::gtk {

bool PacketSocket::make_pair(sys::UniqueFd& here, sys::UniqueFd& there) {
  int fds[2];
  // SEQPACKET keeps message boundaries and order, and CLOEXEC keeps both ends out of child
  // processes.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
  here.reset(fds[0]);
  there.reset(fds[1]);
  return true;
}

PacketSocket::PacketSocket(sys::UniqueFd fd) : fd_(std::move(fd)) {
  int flags = ::fcntl(fd_.get(), F_GETFL);
  // If F_GETFL fails, the socket stays blocking.
  if (flags >= 0) ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
}

PacketSocket::Status PacketSocket::send(std::span<const std::uint8_t> bytes, int fd) {
  iovec part{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // Room for exactly one descriptor, and it is attached only when fd is not negative.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (fd >= 0) {
    std::memset(control, 0, sizeof control);
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  }
  for (;;) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error, which is reported as closed, instead
    // of a SIGPIPE signal.
    if (::sendmsg(fd_.get(), &message, MSG_NOSIGNAL) >= 0) return Status::done;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Status::later : Status::closed;
  }
}

PacketSocket::Status PacketSocket::receive(std::vector<std::uint8_t>& bytes, std::size_t limit,
                                           sys::UniqueFd& fd) {
  // A packet longer than limit is cut short and flagged MSG_TRUNC, which is then reported as
  // closed.
  bytes.resize(limit);
  iovec part{bytes.data(), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // Room for up to four descriptors; more than that sets MSG_CTRUNC.
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    // MSG_CMSG_CLOEXEC marks the descriptors received as close-on-exec.
    n = ::recvmsg(fd_.get(), &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Status::later : Status::closed;
  // Drops any descriptor left from an earlier call, so fd only ever holds one from this packet.
  fd.reset();
  for (cmsghdr* h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h)) {
    if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
    // For example, a header carrying two descriptors has a cmsg_len of CMSG_LEN(8) on 4-byte ints,
    // which gives a count of 2.
    std::size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(h) + i * sizeof(int), sizeof(int));
      // Only the first descriptor is kept; any extra one is closed at once by a temporary owner.
      if (!fd.valid())
        fd.reset(received);
      else
        sys::UniqueFd(received).reset();
    }
  }
  // An empty packet is the other end closing: the pair never carries empty messages.
  if (n == 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) return Status::closed;
  bytes.resize(static_cast<std::size_t>(n));
  return Status::done;
}

namespace {

struct WatchSource {
  GSource base;
  gpointer tag;
  FdWatch::Ready ready;
  void* data;
};

gboolean dispatch_watch(GSource* source, GSourceFunc, gpointer) noexcept {
  auto* s = reinterpret_cast<WatchSource*>(source);
  auto events = g_source_query_unix_fd(source, s->tag);
  // The callback runs only when the descriptor reported at least one condition; the source stays
  // attached until the watch is destroyed.
  if (events) s->ready(s->data, events);
  return G_SOURCE_CONTINUE;
}

// Only dispatch is set: the source wakes from its polled unix descriptor, without prepare or
// check.
GSourceFuncs watch_funcs = {nullptr, nullptr, dispatch_watch, nullptr, nullptr, nullptr};

}  // namespace

FdWatch::FdWatch(int fd, GIOCondition events, Ready ready, void* data)
    : source_(g_source_new(&watch_funcs, sizeof(WatchSource))) {
  auto* s = reinterpret_cast<WatchSource*>(source_);
  s->ready = ready;
  s->data = data;
  s->tag = tag_ = g_source_add_unix_fd(source_, fd, events);
  g_source_attach(source_, nullptr);
}

FdWatch::~FdWatch() {
  // Destroy detaches the source from the context, and unref frees the memory that held the
  // callback.
  g_source_destroy(source_);
  g_source_unref(source_);
}

void FdWatch::set_events(GIOCondition events) { g_source_modify_unix_fd(source_, tag_, events); }

}  // namespace kivo_desktop::framework::gtk
