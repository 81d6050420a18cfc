#pragma once
// The page command channel's fast way: memory shared with the web process of a page, through
// the program's web-process extension. Calls come over a socket pair that the program made
// for that one page (shared_link.h); a call's body and raw reply lie in one slot of the
// shared memory.
//
// Who decides what, and why it is safe:
// - The program decides everything that matters: the gate (AccessControl::check with the
//   calling document's origin, the view's top-level document and label, exactly as for the
//   scheme) for every call, which web views get a channel at all (only views that carry the
//   program's scripts: never a pop-up, whatever its page asks), and every size and offset.
//   Nothing that comes over the socket is used unchecked: a slot must be one of ours and not
//   in use by another call, sizes must fit, and anything else ends the page's channel.
// - The extension says which document calls (its true origin, read in a script world of its
//   own that the page cannot reach) and lends a free slot with each call. A web process is
//   trusted with that just as much as when WebKit writes the Origin header of a scheme request
//   for it: both come from the process that runs the page.
// - The memory is ours: we make it, seal its size (so the web process cannot make our reads
//   or writes fault by shrinking it) and never map memory the web process made.
// - Ownership of a slot: the extension's while free; the program's from the call that names
//   it until that call's answer, which hands it back. The program reads a body from the slot
//   and writes a raw reply into it only while it holds it, and writes there only the bytes of
//   an admitted call's own reply; a refused call gets an error text and nothing else. The
//   extension copies out only the reply's length, into an ArrayBuffer that the caller's own
//   document owns, so no page or frame sees what another call left in the memory.
// - A misbehaving web process can change a slot's bytes while the program reads them; the
//   commands treat bodies as untrusted bytes (LentBytes), so that gains it nothing that
//   sending other bytes would not.
// - The program answers on its main loop and never waits for the web process, and the web
//   process never waits for the program: neither side can block the other.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <vector>

#include "framework/app.h"
#include "framework/gtk/channel.h"
#include "framework/gtk/shared_link.h"

namespace kivo_desktop::framework::gtk {

// Hands out the channels: one per page that asks, for the web views that it serves.
class SharedChannel {
 public:
  SharedChannel(App& app, CommandHandler handler,
                std::function<SendingView(WebKitWebView*)> describe);
  ~SharedChannel();
  SharedChannel(const SharedChannel&) = delete;
  SharedChannel& operator=(const SharedChannel&) = delete;

  // Gives the view's pages a channel when they ask, from now on.
  void serve(WebKitWebView* view);

 private:
  struct Entry {
    WebKitWebView* view;
    std::shared_ptr<SharedLink> link;
  };
  static gboolean on_message(WebKitWebView* view, WebKitUserMessage* message,
                             gpointer self) noexcept;
  static void on_view_gone(gpointer self, GObject* view) noexcept;
  void open(WebKitWebView* view, WebKitUserMessage* message);
  void close(SharedLink* link);

  App& app_;
  CommandHandler handler_;
  std::function<SendingView(WebKitWebView*)> describe_;
  std::vector<Entry> links_;
  std::vector<WebKitWebView*> views_;
};

}  // namespace kivo_desktop::framework::gtk
