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

// Registers both schemes on the context. label_of names the web view that sent a request.
void register_schemes(WebKitWebContext* context, App& app, const CommandHandler& handler,
                      std::function<std::string(WebKitWebView*)> label_of);

}  // namespace kivo_desktop::framework::gtk
