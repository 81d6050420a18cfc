#include "framework/gtk/shared_channel.h"

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <deque>
#include <optional>

#include "framework/gtk/gobject_ptr.h"
#include "framework/gtk/packet_socket.h"
#include "framework/gtk/web_process/wire.h"
#include "sys/shared_memory.h"

namespace kivo_desktop::framework::gtk {
namespace {

// A view keeps this many channels at most (a page that moves to a new web process asks
// again; the oldest channel is the one that goes).
constexpr std::size_t links_per_view = 4;
// Calls taken from one page in one turn of the main loop, so that no page holds the loop.
constexpr int calls_per_turn = 32;

std::span<const std::uint8_t> bytes_of(GVariant* value) {
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(value, &size, 1);
  return {static_cast<const std::uint8_t*>(data), size};
}

std::string text_of(GVariant* value) {
  auto bytes = bytes_of(value);
  return {bytes.begin(), bytes.end()};
}

GVariant* byte_array(std::span<const std::uint8_t> bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

}  // namespace

// One page's channel: its socket, its memory and the slots that calls hold.
struct SharedChannel::Link : std::enable_shared_from_this<Link> {
  struct Outgoing {
    std::vector<std::uint8_t> bytes;
    sys::UniqueFd fd;
  };

  Link(SharedChannel& owner, WebKitWebView* view, sys::UniqueFd fd, sys::SharedMemory memory)
      : owner(owner),
        view(view),
        socket(std::move(fd)),
        memory(std::make_shared<sys::SharedMemory>(std::move(memory))),
        watch(socket.fd(), G_IO_IN, on_ready, this) {}

  static void on_ready(void* data, GIOCondition events) noexcept;
  // False when the page's side broke the channel.
  bool take_calls();
  bool take_call(std::span<const std::uint8_t> packet);
  bool flush();
  void answer(std::uint32_t id, std::uint32_t slot, CommandReply reply);

  std::span<std::uint8_t> slot_bytes(std::uint32_t slot) const {
    return memory->bytes().subspan(slot * wire::slot_size, wire::slot_size);
  }

  SharedChannel& owner;
  WebKitWebView* view;  // null once the view is gone
  PacketSocket socket;
  std::shared_ptr<sys::SharedMemory> memory;  // shared with the calls that read or write it
  std::bitset<wire::slot_count> held;         // slots whose calls are not answered yet
  std::deque<Outgoing> waiting;               // answers for which the socket had no room
  std::vector<std::uint8_t> packet;
  bool broken = false;  // the socket failed while an answer went out
  FdWatch watch;
};

void SharedChannel::Link::on_ready(void* data, GIOCondition events) noexcept {
  auto* link = static_cast<Link*>(data);
  auto keep = link->shared_from_this();
  bool open = !(events & (G_IO_ERR | G_IO_NVAL));
  if (open && (events & G_IO_OUT)) open = link->flush();
  if (open && (events & (G_IO_IN | G_IO_HUP))) open = link->take_calls();
  if (!open) link->owner.close(link);
}

bool SharedChannel::Link::take_calls() {
  // Answers waiting for room in the socket come first: a page that sends calls but reads no
  // answers gets no more of its calls read.
  for (int n = 0; n < calls_per_turn && waiting.empty() && !broken; ++n) {
    sys::UniqueFd fd;
    auto status = socket.receive(packet, wire::message_limit, fd);
    if (status == PacketSocket::Status::later) return true;
    if (status == PacketSocket::Status::closed || fd.valid() || !view) return false;
    if (!take_call(packet)) return false;
  }
  return !broken;
}

bool SharedChannel::Link::take_call(std::span<const std::uint8_t> bytes) {
  GVariantPtr request(g_variant_ref_sink(
      g_variant_new_from_data(G_VARIANT_TYPE(wire::request_type), bytes.data(), bytes.size(), FALSE, nullptr, nullptr)));
  guint32 id = 0, slot = 0;
  const char *name = nullptr, *origin = nullptr;
  guint8 kind = 0;
  guint64 in_slot = 0;
  GVariantIter* headers = nullptr;
  GVariant* inline_body = nullptr;
  g_variant_get(request.get(), "(uu&s&sa(ayay)yt@ay)", &id, &slot, &name, &origin, &headers, &kind, &in_slot,
                &inline_body);
  GVariantPtr owned_body(inline_body);
  std::vector<Header> header_list;
  GVariant *header_name = nullptr, *header_value = nullptr;
  while (g_variant_iter_next(headers, "(@ay@ay)", &header_name, &header_value)) {
    GVariantPtr n(header_name), v(header_value);
    std::string lower = text_of(header_name);
    for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    header_list.push_back({std::move(lower), text_of(header_value)});
  }
  g_variant_iter_free(headers);

  // Everything the page's side says about memory is checked here.
  bool json = kind == static_cast<guint8>(wire::Kind::json);
  if (!json && kind != static_cast<guint8>(wire::Kind::raw)) return false;
  if (slot != wire::no_slot && (slot >= wire::slot_count || held[slot])) return false;
  bool body_in_slot = in_slot != wire::body_inline;
  if (body_in_slot && (slot == wire::no_slot || in_slot > wire::slot_size)) return false;
  if (slot != wire::no_slot) held.set(slot);

  CommandCall call;
  call.name = command_name(name);
  call.app = &owner.app_;
  SendingView sender = owner.describe_(view);
  call.caller = {origin, sender.label};
  call.carrier = Carrier::shared_memory;
  call.headers = std::move(header_list);
  std::weak_ptr<Link> weak = weak_from_this();
  call.reply = ReplyChannel(
      [app = &owner.app_, weak, id, slot](CommandReply r) {
        Task done = [weak, id, slot, r = std::move(r)]() mutable {
          if (auto link = weak.lock()) link->answer(id, slot, std::move(r));
        };
        if (app->on_main_thread()) {
          done();
        } else {
          app->post(std::move(done));
        }
      },
      [memory = memory, slot, body_in_slot](std::size_t size) -> std::span<std::uint8_t> {
        // The slot holds the raw reply only when it holds no body that the command reads.
        if (slot == wire::no_slot || body_in_slot || size > wire::slot_size) return {};
        return memory->bytes().subspan(slot * wire::slot_size, size);
      });

  if (!admit(owner.app_, call, sender)) return true;
  std::span<const std::uint8_t> body = body_in_slot ? slot_bytes(slot).first(in_slot) : bytes_of(inline_body);
  if (json) {
    if (!take_json_args(call, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()))) return true;
  } else if (body_in_slot) {
    call.payload = LentBytes{body, memory};
  } else {
    call.payload = Bytes(body.begin(), body.end());
  }
  dispatch(owner.handler_, std::move(call));
  return true;
}

void SharedChannel::Link::answer(std::uint32_t id, std::uint32_t slot, CommandReply reply) {
  auto kind = reply.kind == CommandReply::Kind::json  ? wire::Kind::json
              : reply.kind == CommandReply::Kind::raw ? wire::Kind::raw
                                                      : wire::Kind::error;
  std::span<const std::uint8_t> data = kind == wire::Kind::raw
                                           ? std::span<const std::uint8_t>(reply.bytes)
                                           : std::span(reinterpret_cast<const std::uint8_t*>(reply.text.data()),
                                                       reply.text.size());
  auto place = wire::Place::in_message;
  std::size_t size = data.size();
  std::optional<sys::SharedMemory> own;
  if (kind == wire::Kind::raw && reply.in_room) {
    // Written in place: the room was this call's slot.
    place = wire::Place::slot;
    size = reply.in_room;
  } else if (size > wire::inline_limit && slot != wire::no_slot && size <= wire::slot_size) {
    std::memcpy(slot_bytes(slot).data(), data.data(), size);
    place = wire::Place::slot;
  } else if (size > wire::inline_limit) {
    auto made = sys::SharedMemory::create("kivo-reply", size);
    if (made) {
      std::memcpy(made->bytes().data(), data.data(), size);
      own = std::move(*made);
      place = wire::Place::descriptor;
    } else {
      kind = wire::Kind::error;
      data = std::span(reinterpret_cast<const std::uint8_t*>(made.error().data()), made.error().size());
      size = data.size();
    }
  }
  auto inline_bytes = place == wire::Place::in_message ? data : std::span<const std::uint8_t>();
  GVariantPtr message(g_variant_ref_sink(g_variant_new("(uyyt@ay)", id, static_cast<guint8>(kind),
                                                       static_cast<guint8>(place), static_cast<guint64>(size),
                                                       byte_array(inline_bytes))));
  // From here on the slot is the page's again.
  if (slot != wire::no_slot) held.reset(slot);
  auto* start = static_cast<const std::uint8_t*>(g_variant_get_data(message.get()));
  Outgoing out{{start, start + g_variant_get_size(message.get())}, sys::UniqueFd()};
  if (own) out.fd.reset(::dup(own->fd()));
  waiting.push_back(std::move(out));
  if (!flush()) {
    // Whoever runs this holds the link until it returns.
    broken = true;
    owner.close(this);
  }
}

bool SharedChannel::Link::flush() {
  while (!waiting.empty()) {
    auto status = socket.send(waiting.front().bytes, waiting.front().fd.get());
    if (status == PacketSocket::Status::closed) return false;
    if (status == PacketSocket::Status::later) {
      watch.set_events(G_IO_OUT);
      return true;
    }
    waiting.pop_front();
  }
  watch.set_events(G_IO_IN);
  return true;
}

SharedChannel::SharedChannel(App& app, CommandHandler handler, std::function<SendingView(WebKitWebView*)> describe)
    : app_(app), handler_(std::move(handler)), describe_(std::move(describe)) {}

SharedChannel::~SharedChannel() {
  for (auto* view : views_) {
    g_signal_handlers_disconnect_by_data(view, this);
    g_object_weak_unref(G_OBJECT(view), on_view_gone, this);
  }
}

void SharedChannel::serve(WebKitWebView* view) {
  views_.push_back(view);
  g_object_weak_ref(G_OBJECT(view), on_view_gone, this);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_message), this);
}

gboolean SharedChannel::on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self) noexcept {
  if (g_strcmp0(webkit_user_message_get_name(message), wire::open_message) != 0) return FALSE;
  static_cast<SharedChannel*>(self)->open(view, message);
  return TRUE;
}

void SharedChannel::open(WebKitWebView* view, WebKitUserMessage* message) {
  sys::UniqueFd here, there;
  auto memory = sys::SharedMemory::create("kivo-channel", wire::slot_count * wire::slot_size);
  if (!memory || !PacketSocket::make_pair(here, there)) {
    // Without an answer that carries both, the page keeps to the scheme.
    webkit_user_message_send_reply(message, webkit_user_message_new(wire::open_message, nullptr));
    return;
  }
  GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new());
  g_unix_fd_list_append(fds.get(), there.get(), nullptr);
  g_unix_fd_list_append(fds.get(), memory->fd(), nullptr);
  GVariant* sizes = g_variant_new(wire::open_answer_type, wire::slot_count, static_cast<guint64>(wire::slot_size));
  webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(wire::open_message, sizes, fds.get()));

  std::size_t of_view = std::ranges::count_if(links_, [&](const auto& l) { return l->view == view; });
  if (of_view >= links_per_view) {
    auto oldest = std::ranges::find_if(links_, [&](const auto& l) { return l->view == view; });
    close(oldest->get());
  }
  links_.push_back(std::make_shared<Link>(*this, view, std::move(here), std::move(*memory)));
}

void SharedChannel::close(Link* link) {
  std::erase_if(links_, [&](const auto& l) { return l.get() == link; });
}

void SharedChannel::on_view_gone(gpointer self, GObject* view) noexcept {
  auto* channel = static_cast<SharedChannel*>(self);
  std::erase(channel->views_, reinterpret_cast<WebKitWebView*>(view));
  std::erase_if(channel->links_, [&](const auto& l) { return l->view == reinterpret_cast<WebKitWebView*>(view); });
}

}  // namespace kivo_desktop::framework::gtk
