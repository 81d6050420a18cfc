/*
 * Gives the pages of served web views a shared-memory command channel when they ask. serve watches
 * a view's user messages and its finalization. On an open request, open makes the memory and a
 * socket pair, sends the far socket end and the memory descriptor back in the reply, and keeps the
 * near end in a SharedLink. Links sit in links_ tagged with their view. A link leaves when it
 * reports itself broken, when its view is finalized, or when a newer request from the same view
 * pushes out the oldest.
 */
#include "framework/gtk/shared_channel.h"

#include <gio/gunixfdlist.h>

#include <algorithm>

#include "framework/gtk/packet_socket.h"
#include "framework/gtk/web_process/wire.h"
#include "sys/handles.h"

namespace kivo_desktop::framework::gtk {
namespace {

// A view keeps this many channels at most (a page that moves to a new web process asks
// again; the oldest channel is the one that goes).
constexpr std::size_t links_per_view = 4;

}  // namespace

SharedChannel::SharedChannel(App& app, CommandHandler handler,
                             std::function<SendingView(WebKitWebView*)> describe)
    : app_(app), handler_(std::move(handler)), describe_(std::move(describe)) {}

// views_ holds only live views, because on_view_gone removes finalized ones, so disconnecting here
// cannot touch a freed view. Without it, a later message or finalization would call into a
// destroyed channel.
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

gboolean SharedChannel::on_message(WebKitWebView* view, WebKitUserMessage* message,
                                   gpointer self) noexcept {
  // FALSE leaves messages of other names to other handlers.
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
  sys::GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new());
  // The list keeps its own duplicates of both descriptors, so here and memory may still close
  // theirs when they go.
  g_unix_fd_list_append(fds.get(), there.get(), nullptr);
  g_unix_fd_list_append(fds.get(), memory->fd(), nullptr);
  GVariant* sizes = g_variant_new(wire::open_answer_type, wire::slot_count,
                                  static_cast<guint64>(wire::slot_size));
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(wire::open_message, sizes, fds.get()));

  std::size_t of_view = std::ranges::count(links_, view, &Entry::view);
  // links_ is appended in order, so the first match is the view's oldest link. For example, a
  // fifth request from a view that holds four closes the first, which leaves four again.
  if (of_view >= links_per_view) close(std::ranges::find(links_, view, &Entry::view)->link.get());
  auto link = std::make_shared<SharedLink>(
      app_, handler_, [this, view] { return describe_(view); }, [this](SharedLink* l) { close(l); },
      std::move(here), std::move(*memory));
  links_.push_back({view, std::move(link)});
}

void SharedChannel::close(SharedLink* link) {
  // Dropping the entry releases the channel's reference. The link's own on_ready keeps it alive
  // until its callback returns.
  std::erase_if(links_, [&](const Entry& e) { return e.link.get() == link; });
}

void SharedChannel::on_view_gone(gpointer self, GObject* view) noexcept {
  auto* channel = static_cast<SharedChannel*>(self);
  auto* gone = reinterpret_cast<WebKitWebView*>(view);
  std::erase(channel->views_, gone);
  // The view is already being finalized, so its handlers are not disconnected. Dropping its links
  // closes their sockets.
  std::erase_if(channel->links_, [&](const Entry& e) { return e.view == gone; });
}

}  // namespace kivo_desktop::framework::gtk
