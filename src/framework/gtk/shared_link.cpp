/*
 * Serves one page's calls from a socket pair and a shared-memory region split into
 * wire::slot_count slots of wire::slot_size bytes. on_ready drives everything: it flushes queued
 * answers when the socket can write and reads calls when it can read. take_call checks each
 * request against held_, which records the slots that unanswered calls hold, and then dispatches
 * it. answer runs on the main thread once a command replies. It picks where the reply's bytes go,
 * frees the slot, and queues the packet. flush sends the queue and switches the watch between
 * reading and writing. Any rule broken by the page's side ends in broken, which reports once to
 * the owner.
 */
#include "framework/gtk/shared_link.h"

#include <cstring>
#include <optional>

#include "framework/gtk/web_process/wire.h"
#include "sys/encoding.h"
#include "sys/handles.h"

namespace kivo_desktop::framework::gtk {
namespace {

using wire::byte_array;
using wire::bytes_of;

// Calls taken from one page in one turn of the main loop, so that no page holds the loop.
constexpr int calls_per_turn = 32;

std::string text_of(GVariant* value) {
  auto bytes = bytes_of(value);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

SharedLink::SharedLink(App& app, CommandHandler handler, std::function<SendingView()> sender,
                       std::function<void(SharedLink*)> on_broken, sys::UniqueFd socket,
                       sys::SharedMemory memory)
    : app_(app),
      handler_(std::move(handler)),
      sender_(std::move(sender)),
      on_broken_(std::move(on_broken)),
      socket_(std::move(socket)),
      memory_(std::make_shared<sys::SharedMemory>(std::move(memory))),
      watch_(socket_.fd(), G_IO_IN, on_ready, this) {}

void SharedLink::broken() {
  // The exchange makes repeated failures report only once, for example when answer and take_calls
  // both find the socket closed.
  if (std::exchange(broken_, true)) return;
  // Whoever runs this holds the link until it returns.
  on_broken_(this);
}

std::span<std::uint8_t> SharedLink::slot_bytes(std::uint32_t slot) const {
  // For example, slot 3 is the slot_size bytes starting at 3 * slot_size. Callers have already
  // checked that slot is below slot_count.
  return memory_->bytes().subspan(slot * wire::slot_size, wire::slot_size);
}

void SharedLink::on_ready(void* data, GIOCondition events) noexcept {
  guarded("a shared-memory command call", [&] {
    auto* link = static_cast<SharedLink*>(data);
    // on_broken usually drops the owner's reference, so this copy keeps the link alive until the
    // callback ends.
    auto keep = link->shared_from_this();
    bool open = !(events & (G_IO_ERR | G_IO_NVAL));
    // Queued answers are sent before calls are read, so calls are read this turn only once the
    // queue has emptied.
    if (open && (events & G_IO_OUT)) open = link->flush();
    if (open && (events & (G_IO_IN | G_IO_HUP))) open = link->take_calls();
    if (!open) link->broken();
  });
}

bool SharedLink::take_calls() {
  // Answers waiting for room in the socket come first: a page that sends calls but reads no
  // answers gets no more of its calls read.
  for (int n = 0; n < calls_per_turn && waiting_.empty() && !broken_; ++n) {
    sys::UniqueFd fd;
    auto status = socket_.receive(packet_, wire::message_limit, fd);
    if (status == PacketSocket::Status::later) return true;
    // A descriptor in a request breaks the rules. Returning while fd is still valid closes it.
    if (status == PacketSocket::Status::closed || fd.valid()) return false;
    if (!take_call(packet_)) return false;
  }
  // broken_ may have been set during the loop by an answer sent from inside dispatch.
  return !broken_;
}

bool SharedLink::take_call(std::span<const std::uint8_t> bytes) {
  // Passing FALSE for trusted lets GLib treat the bytes as untrusted when it reads them. The fixed
  // type makes the format below match whatever the page sent.
  sys::GVariantPtr request(g_variant_ref_sink(g_variant_new_from_data(
      G_VARIANT_TYPE(wire::request_type), bytes.data(), bytes.size(), FALSE, nullptr, nullptr)));
  guint32 id = 0, slot = 0;
  const char *name = nullptr, *origin = nullptr;
  guint8 kind = 0;
  guint64 in_slot = 0;
  GVariantIter* headers = nullptr;
  GVariant* inline_body = nullptr;
  g_variant_get(request.get(), "(uu&s&sa(ayay)yt@ay)", &id, &slot, &name, &origin, &headers, &kind,
                &in_slot, &inline_body);
  sys::GVariantPtr owned_body(inline_body);
  std::vector<Header> header_list;
  GVariant *header_name = nullptr, *header_value = nullptr;
  while (g_variant_iter_next(headers, "(@ay@ay)", &header_name, &header_value)) {
    sys::GVariantPtr n(header_name), v(header_value);
    header_list.push_back({sys::ascii_lower(text_of(header_name)), text_of(header_value)});
  }
  g_variant_iter_free(headers);

  // Everything the page's side says about memory is checked here.
  bool json = kind == static_cast<guint8>(wire::Kind::json);
  if (!json && kind != static_cast<guint8>(wire::Kind::raw)) return false;
  // A slot that another unanswered call holds, or one past the end, breaks the channel.
  // wire::no_slot means the call lends no slot.
  if (slot != wire::no_slot && (slot >= wire::slot_count || held_[slot])) return false;
  bool body_in_slot = in_slot != wire::body_inline;
  // Here in_slot is the body's length in the slot. For example, a length of slot_size + 1 breaks
  // the channel, while slot_size fits exactly.
  if (body_in_slot && (slot == wire::no_slot || in_slot > wire::slot_size)) return false;
  // The slot stays held until answer resets it.
  if (slot != wire::no_slot) held_.set(slot);

  CommandCall call;
  call.name = command_name(name);
  call.app = &app_;
  SendingView sender = sender_();
  call.caller = {origin, sender.label};
  call.carrier = Carrier::shared_memory;
  call.headers = std::move(header_list);
  std::weak_ptr<SharedLink> weak = weak_from_this();
  call.reply = ReplyChannel(
      [app = &app_, weak, id, slot](CommandReply r) {
        Task done = [weak, id, slot, r = std::move(r)]() mutable {
          if (auto link = weak.lock()) link->answer(id, slot, std::move(r));
        };
        if (app->on_main_thread()) {
          done();
        } else {
          app->post(std::move(done));
        }
      },
      [memory = memory_, slot, body_in_slot](std::size_t size) -> std::span<std::uint8_t> {
        // The slot holds the raw reply only when it holds no body that the command reads.
        if (slot == wire::no_slot || body_in_slot || size > wire::slot_size) return {};
        return memory->bytes().subspan(slot * wire::slot_size, size);
      });

  // A refused call is not an error of the channel, so the link stays open.
  if (!admit(app_, call, sender)) return true;
  std::span<const std::uint8_t> body =
      body_in_slot ? slot_bytes(slot).first(in_slot) : bytes_of(inline_body);
  if (json) {
    if (!take_json_args(call,
                        std::string_view(reinterpret_cast<const char*>(body.data()), body.size())))
      return true;
  } else if (body_in_slot) {
    // A raw body in a slot is lent rather than copied. The shared memory_ keeps the mapping alive
    // for as long as the command holds the bytes.
    call.payload = LentBytes{body, memory_};
  } else {
    call.payload = Bytes(body.begin(), body.end());
  }
  dispatch(handler_, std::move(call));
  return true;
}

void SharedLink::answer(std::uint32_t id, std::uint32_t slot, CommandReply reply) {
  // Any kind other than json or raw is sent as an error, carrying its text.
  auto kind = reply.kind == CommandReply::Kind::json  ? wire::Kind::json
              : reply.kind == CommandReply::Kind::raw ? wire::Kind::raw
                                                      : wire::Kind::error;
  std::span<const std::uint8_t> data =
      kind == wire::Kind::raw
          ? std::span<const std::uint8_t>(reply.bytes)
          : std::span(reinterpret_cast<const std::uint8_t*>(reply.text.data()), reply.text.size());
  auto place = wire::Place::in_message;
  std::size_t size = data.size();
  std::optional<sys::SharedMemory> own;
  // The reply's bytes are placed as follows: written in place, the size is the length written;
  // above inline_limit and fitting the held slot, copied into the slot; above inline_limit
  // otherwise, put in new memory and sent as a descriptor, or turned into an error text if that
  // memory cannot be made; anything else goes inside the message itself.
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
      data = std::span(reinterpret_cast<const std::uint8_t*>(made.error().data()),
                       made.error().size());
      size = data.size();
    }
  }
  auto inline_bytes = place == wire::Place::in_message ? data : std::span<const std::uint8_t>();
  sys::GVariantPtr message(g_variant_ref_sink(
      g_variant_new("(uyyt@ay)", id, static_cast<guint8>(kind), static_cast<guint8>(place),
                    static_cast<guint64>(size), byte_array(inline_bytes))));
  // From here on the slot is the page's again.
  if (slot != wire::no_slot) held_.reset(slot);
  auto* start = static_cast<const std::uint8_t*>(g_variant_get_data(message.get()));
  Outgoing out{{start, start + g_variant_get_size(message.get())}, sys::UniqueFd()};
  // The duplicate goes with the queued packet, so its descriptor stays open until it is sent,
  // after own closes its own.
  if (own) out.fd.reset(::dup(own->fd()));
  waiting_.push_back(std::move(out));
  if (!flush()) broken();
}

bool SharedLink::flush() {
  while (!waiting_.empty()) {
    auto status = socket_.send(waiting_.front().bytes, waiting_.front().fd.get());
    if (status == PacketSocket::Status::closed) return false;
    if (status == PacketSocket::Status::later) {
      // While answers wait, only writability is watched, so no calls are read until the queue
      // empties.
      watch_.set_events(G_IO_OUT);
      return true;
    }
    waiting_.pop_front();
  }
  // Once the queue is empty, only readability is watched again.
  watch_.set_events(G_IO_IN);
  return true;
}

}  // namespace kivo_desktop::framework::gtk
