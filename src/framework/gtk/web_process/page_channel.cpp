#include "framework/gtk/web_process/page_channel.h"

#include <gio/gunixfdlist.h>
#include <sys/mman.h>

#include <bitset>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "framework/gtk/packet_socket.h"
#include "framework/gtk/web_process/wire.h"
#include "sys/handles.h"
#include "sys/shared_memory.h"

namespace kivo_desktop::framework::gtk::web_process {
namespace {

using wire::byte_array;
using wire::bytes_of;

// After this long without calls the slots' memory goes back to the system.
constexpr guint idle_seconds = 2;

// Fresh memory costs a fault per page on its first touch, and a new ArrayBuffer of a large
// reply is fresh memory each time: large pages (where the system gives them on request) make
// that a fault per 2 MiB. Only a hint; the buffer's contents and owner stay as they are.
void prefer_large_pages(const void* data, std::size_t size) {
  constexpr std::uintptr_t large = std::uintptr_t{2} << 20;
  auto start = (reinterpret_cast<std::uintptr_t>(data) + large - 1) & ~(large - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(large - 1);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is the buffer's own, rounded to a page.
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// A header text as the bytes that fetch sends: every character below 256 (the Headers object
// that built the list made sure of that) is one byte.
bool header_bytes(JSCValue* value, std::vector<std::uint8_t>& out) {
  sys::GCharPtr text(jsc_value_to_string(value));
  if (!text) return false;
  out.clear();
  for (const char* p = text.get(); *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c > 0xff) return false;
    out.push_back(static_cast<std::uint8_t>(c));
  }
  return true;
}

// A call that went out and waits for its answer.
struct Waiting {
  sys::GObjectPtr<JSCValue> resolve, reject;
  std::uint32_t slot;
};

// The ArrayBuffer for the next large raw answer, made and touched while the program still
// works on the call: on these machines the first touch of fresh memory costs more than the
// copy itself, and an answer of the same size in the same document usually follows.
struct Spare {
  sys::GObjectPtr<JSCValue> array;  // a Uint8Array, which the page never saw
  JSCContext* context = nullptr;  // the document it belongs to, kept by `array`
  std::size_t size = 0;
};

struct SpareOrder {
  sys::GObjectPtr<JSCContext> context;
  std::size_t size;
};

struct Link {
  Link(guint64 page_id, PacketSocket to_program, sys::SharedMemory slots)
      : page(page_id), socket(std::move(to_program)), memory(std::move(slots)) {}

  std::span<std::uint8_t> slot_bytes(std::uint32_t slot) const {
    return memory.bytes().subspan(slot * wire::slot_size, wire::slot_size);
  }

  guint64 page;
  PacketSocket socket;
  sys::SharedMemory memory;
  // Slots lent to the program with a call; a slot comes back with its call's answer.
  std::bitset<wire::slot_count> lent;
  std::map<std::uint32_t, Waiting> waiting;
  std::uint32_t next_id = 1;
  std::vector<std::uint8_t> packet;
  sys::SourceId idle;
  Spare spare;
  std::optional<SpareOrder> spare_order;
  sys::SourceId spare_maker;
  std::unique_ptr<FdWatch> watch;
};

// By page id; pages whose channel was asked for are in `asked`.
std::map<guint64, std::unique_ptr<Link>> links;
std::set<guint64> asked;

void settle(const Waiting& call, JSCValue* value, bool resolved) {
  sys::GObjectPtr<JSCValue> result(jsc_value_function_call(
      resolved ? call.resolve.get() : call.reject.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
}

void reject_with_text(const Waiting& call, std::string_view text) {
  JSCContext* context = jsc_value_get_context(call.reject.get());
  sys::GBytesPtr bytes(g_bytes_new(text.data(), text.size()));
  sys::GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(context, bytes.get()));
  settle(call, value.get(), false);
}

// Ends a page's channel: its calls are rejected as a dropped call would be.
void close_link(guint64 page) {
  auto found = links.find(page);
  if (found == links.end()) return;
  auto link = std::move(found->second);
  links.erase(found);
  for (auto& [id, call] : link->waiting) reject_with_text(call, "command ended without an answer");
}

gboolean release_idle(gpointer data) noexcept {
  auto found = links.find(*static_cast<guint64*>(data));
  if (found == links.end()) return G_SOURCE_REMOVE;
  Link& link = *found->second;
  link.idle.forget();
  link.spare_order.reset();
  link.spare_maker.reset();
  link.spare = {};
  for (std::uint32_t slot = 0; slot < wire::slot_count; ++slot)
    if (!link.lent[slot]) link.memory.release(slot * wire::slot_size, wire::slot_size);
  return G_SOURCE_REMOVE;
}

// Raw answers from this size on get a spare buffer ready for the next one.
constexpr std::size_t spare_from = std::size_t{4} << 20;

sys::GObjectPtr<JSCValue> new_byte_array(JSCContext* context, std::size_t size) {
  sys::GObjectPtr<JSCValue> array(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size));
  if (array) prefer_large_pages(jsc_value_typed_array_get_data(array.get(), nullptr), size);
  return array;
}

// Makes the spare that the last large answer asked for.
gboolean make_spare(gpointer page) noexcept {
  auto found = links.find(*static_cast<guint64*>(page));
  if (found == links.end()) return G_SOURCE_REMOVE;
  Link& link = *found->second;
  link.spare_maker.forget();
  if (!link.spare_order || link.spare.array) return G_SOURCE_REMOVE;
  const auto& order = *link.spare_order;
  auto array = new_byte_array(order.context.get(), order.size);
  if (!array) {
    jsc_context_clear_exception(order.context.get());
    return G_SOURCE_REMOVE;
  }
  auto* bytes =
      static_cast<volatile std::uint8_t*>(jsc_value_typed_array_get_data(array.get(), nullptr));
  for (std::size_t at = 0; at < order.size; at += 4096) bytes[at] = 0;
  link.spare = {std::move(array), order.context.get(), order.size};
  return G_SOURCE_REMOVE;
}

// The value of an answer, made in the context of the calling document; null with an exception
// pending in that context when it cannot be made.
JSCValue* answer_value(Link& link, JSCContext* context, wire::Kind kind,
                       std::span<const std::uint8_t> bytes) {
  if (kind == wire::Kind::raw) {
    // One copy, into memory that the page's own engine allocated: an ArrayBuffer over memory
    // of ours would outlive our control of it and is refused by the engine anyway.
    sys::GObjectPtr<JSCValue> array;
    if (link.spare.array && link.spare.context == context && link.spare.size == bytes.size())
      array = std::exchange(link.spare, {}).array;
    else
      array = new_byte_array(context, bytes.size());
    if (!array) return nullptr;
    if (!bytes.empty())
      std::memcpy(jsc_value_typed_array_get_data(array.get(), nullptr), bytes.data(), bytes.size());
    if (bytes.size() >= spare_from) link.spare_order = SpareOrder{sys::ref(context), bytes.size()};
    return jsc_value_typed_array_get_buffer(array.get());
  }
  if (kind == wire::Kind::json) {
    std::string json(bytes.begin(), bytes.end());
    return jsc_value_new_from_json(context, json.c_str());
  }
  sys::GBytesPtr text(g_bytes_new(bytes.data(), bytes.size()));
  return jsc_value_new_string_from_bytes(context, text.get());
}

// False when the answer breaks the channel's rules.
bool take_answer(guint64 page, Link& link, std::span<const std::uint8_t> packet, sys::UniqueFd fd) {
  sys::GVariantPtr reply(g_variant_ref_sink(g_variant_new_from_data(
      G_VARIANT_TYPE(wire::reply_type), packet.data(), packet.size(), FALSE, nullptr, nullptr)));
  guint32 id = 0;
  guint8 kind = 0, place = 0;
  guint64 size = 0;
  GVariant* inline_bytes = nullptr;
  g_variant_get(reply.get(), "(uyyt@ay)", &id, &kind, &place, &size, &inline_bytes);
  sys::GVariantPtr owned_inline(inline_bytes);
  auto found = link.waiting.find(id);
  if (found == link.waiting.end() || kind > static_cast<guint8>(wire::Kind::error)) return false;
  Waiting call = std::move(found->second);
  link.waiting.erase(found);

  std::span<const std::uint8_t> bytes;
  std::optional<sys::SharedMemory> own;
  switch (static_cast<wire::Place>(place)) {
    case wire::Place::in_message: bytes = bytes_of(inline_bytes); break;
    case wire::Place::slot:
      if (call.slot == wire::no_slot || size > wire::slot_size) return false;
      bytes = link.slot_bytes(call.slot).first(size);
      break;
    case wire::Place::descriptor: {
      auto mapped = sys::SharedMemory::map(std::move(fd), false, true);
      if (!mapped || mapped->bytes().size() < size) return false;
      own = std::move(*mapped);
      bytes = own->bytes().first(size);
      break;
    }
    default: return false;
  }
  JSCContext* context = jsc_value_get_context(call.resolve.get());
  sys::GObjectPtr<JSCValue> value(
      answer_value(link, context, static_cast<wire::Kind>(kind), bytes));
  // The bytes are copied out: the slot is free for the next call.
  if (call.slot != wire::no_slot) link.lent.reset(call.slot);
  if (link.waiting.empty())
    link.idle.reset(
        g_timeout_add_seconds_full(G_PRIORITY_LOW, idle_seconds, release_idle, new guint64(page),
                                   [](gpointer p) noexcept { delete static_cast<guint64*>(p); }));
  // Settling runs the page's code, which may call again or end the channel: nothing of the
  // link or the packet is used after it.
  if (!value) {
    jsc_context_clear_exception(context);
    reject_with_text(call, "the answer could not be read");
  } else {
    settle(call, value.get(), kind != static_cast<guint8>(wire::Kind::error));
  }
  return true;
}

void on_ready(void* data, GIOCondition) noexcept {
  guint64 page = *static_cast<guint64*>(data);
  for (;;) {
    auto found = links.find(page);
    if (found == links.end()) return;
    Link& link = *found->second;
    sys::UniqueFd fd;
    auto status = link.socket.receive(link.packet, wire::message_limit, fd);
    if (status == PacketSocket::Status::later) return;
    if (status == PacketSocket::Status::closed ||
        !take_answer(page, link, link.packet, std::move(fd))) {
      close_link(page);
      return;
    }
  }
}

void on_opened(GObject* source, GAsyncResult* result, gpointer) noexcept {
  auto* page = WEBKIT_WEB_PAGE(source);
  GError* error = nullptr;
  sys::GObjectPtr<WebKitUserMessage> answer(
      webkit_web_page_send_message_to_view_finish(page, result, &error));
  sys::GErrorPtr owned_error(error);
  if (!answer) return;
  GVariant* sizes = webkit_user_message_get_parameters(answer.get());
  GUnixFDList* fds = webkit_user_message_get_fd_list(answer.get());
  if (!sizes || !g_variant_is_of_type(sizes, G_VARIANT_TYPE(wire::open_answer_type)) || !fds ||
      g_unix_fd_list_get_length(fds) != 2)
    return;
  guint32 count = 0;
  guint64 size = 0;
  g_variant_get(sizes, wire::open_answer_type, &count, &size);
  if (count != wire::slot_count || size != wire::slot_size) return;
  sys::UniqueFd socket(g_unix_fd_list_get(fds, 0, nullptr)),
      memory_fd(g_unix_fd_list_get(fds, 1, nullptr));
  if (!socket.valid() || !memory_fd.valid()) return;
  auto memory = sys::SharedMemory::map(std::move(memory_fd), true, true);
  if (!memory || memory->bytes().size() < wire::slot_count * wire::slot_size) return;

  guint64 id = webkit_web_page_get_id(page);
  if (!asked.contains(id)) return;  // the page is gone meanwhile
  auto link = std::make_unique<Link>(id, PacketSocket(std::move(socket)), std::move(*memory));
  link->watch = std::make_unique<FdWatch>(link->socket.fd(), G_IO_IN, on_ready, &link->page);
  links[id] = std::move(link);
}

void on_page_gone(gpointer data, GObject*) noexcept {
  std::unique_ptr<guint64> page(static_cast<guint64*>(data));
  asked.erase(*page);
  close_link(*page);
}

struct Caller {
  guint64 page;
  std::string origin;
};

gboolean on_call(GPtrArray* args, gpointer data) noexcept {
  const auto& caller = *static_cast<Caller*>(data);
  auto found = links.find(caller.page);
  if (found == links.end() || args->len < 5) return FALSE;
  Link& link = *found->second;
  auto* name_value = static_cast<JSCValue*>(args->pdata[0]);
  auto* body = static_cast<JSCValue*>(args->pdata[1]);
  auto* headers = static_cast<JSCValue*>(args->pdata[2]);
  auto* resolve = static_cast<JSCValue*>(args->pdata[3]);
  auto* reject = static_cast<JSCValue*>(args->pdata[4]);
  if (!jsc_value_is_string(name_value) || !jsc_value_is_array(headers) ||
      !jsc_value_is_function(resolve) || !jsc_value_is_function(reject))
    return FALSE;
  sys::GCharPtr name(jsc_value_to_string(name_value));
  if (!name || !g_utf8_validate(name.get(), -1, nullptr) ||
      !g_utf8_validate(caller.origin.c_str(), -1, nullptr))
    return FALSE;

  auto kind = wire::Kind::raw;
  sys::GCharPtr text;
  std::span<const std::uint8_t> bytes;
  if (jsc_value_is_string(body)) {
    kind = wire::Kind::json;
    text.reset(jsc_value_to_string(body));
    if (!text) return FALSE;
    bytes = {reinterpret_cast<const std::uint8_t*>(text.get()), std::strlen(text.get())};
  } else if (jsc_value_is_typed_array(body)) {
    auto* data_at = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(body, nullptr));
    bytes = {data_at, jsc_value_typed_array_get_size(body)};
  } else if (jsc_value_is_array_buffer(body)) {
    gsize size = 0;
    auto* data_at = static_cast<const std::uint8_t*>(jsc_value_array_buffer_get_data(body, &size));
    bytes = {data_at, size};
  } else {
    return FALSE;
  }
  if (bytes.size() > wire::slot_size) return FALSE;

  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(ayay)"));
  sys::GObjectPtr<JSCValue> length(jsc_value_object_get_property(headers, "length"));
  std::vector<std::uint8_t> key, value;
  bool headers_ok = true;
  for (gint32 i = 0; headers_ok && i + 1 < jsc_value_to_int32(length.get()); i += 2) {
    sys::GObjectPtr<JSCValue> k(
        jsc_value_object_get_property_at_index(headers, static_cast<guint>(i)));
    sys::GObjectPtr<JSCValue> v(
        jsc_value_object_get_property_at_index(headers, static_cast<guint>(i + 1)));
    headers_ok = header_bytes(k.get(), key) && header_bytes(v.get(), value);
    if (headers_ok) g_variant_builder_add(&list, "(@ay@ay)", byte_array(key), byte_array(value));
  }
  sys::GVariantPtr header_list(g_variant_ref_sink(g_variant_builder_end(&list)));
  if (!headers_ok) return FALSE;

  // Any free slot goes with the call: it carries a large body there, and the program may
  // write a raw reply into it in place.
  std::uint32_t slot = wire::no_slot;
  for (std::uint32_t k = 0; k < wire::slot_count && slot == wire::no_slot; ++k)
    if (!link.lent[k]) slot = k;
  bool in_slot = bytes.size() > wire::inline_limit;
  if (in_slot && slot == wire::no_slot) return FALSE;
  // The page's one copy: straight from its buffer into the slot.
  if (in_slot) std::memcpy(link.slot_bytes(slot).data(), bytes.data(), bytes.size());

  std::uint32_t id = link.next_id++;
  sys::GVariantPtr request(g_variant_ref_sink(g_variant_new(
      "(uuss@a(ayay)yt@ay)", id, slot, name.get(), caller.origin.c_str(), header_list.get(),
      static_cast<guint8>(kind), in_slot ? static_cast<guint64>(bytes.size()) : wire::body_inline,
      byte_array(in_slot ? std::span<const std::uint8_t>() : bytes))));
  std::span packet(static_cast<const std::uint8_t*>(g_variant_get_data(request.get())),
                   g_variant_get_size(request.get()));
  if (packet.size() > wire::message_limit) return FALSE;
  auto status = link.socket.send(packet);
  if (status == PacketSocket::Status::closed) {
    close_link(caller.page);
    return FALSE;
  }
  if (status == PacketSocket::Status::later) return FALSE;
  if (slot != wire::no_slot) link.lent.set(slot);
  link.waiting.emplace(id, Waiting{sys::ref(resolve), sys::ref(reject), slot});
  link.idle.reset();
  // While the program works on the call.
  if (link.spare_order && !link.spare.array && !link.spare_maker)
    link.spare_maker.reset(g_idle_add_full(G_PRIORITY_HIGH_IDLE, make_spare, &link.page, nullptr));
  return TRUE;
}

}  // namespace

void open_channel(WebKitWebPage* page) {
  guint64 id = webkit_web_page_get_id(page);
  if (!asked.insert(id).second) return;
  g_object_weak_ref(G_OBJECT(page), on_page_gone, new guint64(id));
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(wire::open_message, nullptr),
                                       nullptr, on_opened, nullptr);
}

JSCValue* channel_function(JSCContext* context, guint64 page, std::string origin) {
  return jsc_value_new_function_variadic(
      context, nullptr, G_CALLBACK(on_call), new Caller{page, std::move(origin)},
      [](gpointer p) noexcept { delete static_cast<Caller*>(p); }, G_TYPE_BOOLEAN);
}

}  // namespace kivo_desktop::framework::gtk::web_process
