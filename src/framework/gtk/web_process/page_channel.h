#pragma once
// The web process's side of a page's shared-memory channel; the program's side, and why the
// whole is safe, is in framework/gtk/shared_channel.h. Everything here runs on the web
// process's main thread, and nothing here ever waits for the program.
#include <webkit2/webkit-web-extension.h>

#include <string>

namespace kivo_desktop::framework::gtk::web_process {

// Asks the page's web view for its channel, the first time only. Calls go through the scheme
// until the answer is in, and for good when the program gives none.
void open_channel(WebKitWebPage* page);

// A new function for the invoke script of one document:
//   channel(name, body, headers, resolve, reject) -> boolean
// name: the percent-encoded command name; body: the JSON text, or the raw bytes as an
// ArrayBuffer or Uint8Array; headers: [name, value, name, value, ...]. True when the channel
// took the call (resolve or reject follows), false when the scheme must carry it. `origin` is
// the document's own origin, which every call of the function names.
JSCValue* channel_function(JSCContext* context, guint64 page, std::string origin);

}  // namespace kivo_desktop::framework::gtk::web_process
