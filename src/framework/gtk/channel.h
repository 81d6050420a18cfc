#pragma once
// The page command channel: a secure, CORS-enabled URI scheme and the invoke function
// that pages call. Requests pass the gate, then reach the command handler.
#include <webkit2/webkit2.h>

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/app.h"

namespace kivo_desktop::framework::gtk {

inline constexpr char ipc_scheme[] = "kivo";
inline constexpr char asset_scheme[] = "kivo-app";

// The source of a function of the page's shared-memory channel (or null) that defines
// window.__kivoInvoke(cmd, args, options) in the document it runs in.
const std::string& invoke_function();

// What the gate needs to know of the web view that sent a request.
struct SendingView {
  std::string label;
  std::string top_level;  // address of the view's committed top-level document; empty before one
};

// Registers both schemes on the context. describe tells about the web view that sent a request.
void register_schemes(WebKitWebContext* context, App& app, const CommandHandler& handler,
                      std::function<SendingView(WebKitWebView*)> describe);

// Where calls of both ways in (the scheme, shared memory) end, in this order.
// The gate: a refused call is answered with the refusal. True when the call was admitted.
bool admit(const App& app, CommandCall& call, const SendingView& sender);
// The argument object from JSON text (an empty text is {}); false when the call was answered
// with the error instead.
bool take_json_args(CommandCall& call, std::string_view text);
// Hands the call to the handler; a name that it does not serve is answered "Command {} not found".
void dispatch(const CommandHandler& handler, CommandCall call);
// Runs the work of a callback of C code, which no exception may leave. One that a command
// lets out has unwound its call, whose reply channel rejected it on the way; what remains is
// to say so in the log and serve the next call.
template <class Work>
void guarded(const char* where, Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
  } catch (const std::exception& e) {
    g_warning("%s: %s", where, e.what());
  } catch (...) {
    g_warning("%s: an exception of unknown type", where);
  }
}
// A command name as the page sent it, percent-encoded.
std::string command_name(const char* encoded);

}  // namespace kivo_desktop::framework::gtk
