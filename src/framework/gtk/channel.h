#pragma once
// The page command channel: a secure, CORS-enabled URI scheme and the invoke function
// that pages call. Requests pass the gate, then reach the command handler.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "framework/app.h"

namespace kivo_desktop::framework::gtk {

inline constexpr char ipc_scheme[] = "kivo";
inline constexpr char asset_scheme[] = "kivo-app";

// The script that defines window.__kivoInvoke(cmd, args, options) in every frame.
const std::string& invoke_script();

// What the gate needs to know of the web view that sent a request.
struct SendingView {
  std::string label;
  std::string top_level;  // address of the view's committed top-level document; empty before one
};

// Registers both schemes on the context. describe tells about the web view that sent a request.
void register_schemes(WebKitWebContext* context, App& app, const CommandHandler& handler,
                      std::function<SendingView(WebKitWebView*)> describe);

}  // namespace kivo_desktop::framework::gtk
