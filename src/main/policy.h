#pragma once
// What window main may load, which pop-ups it may open and where its downloads go.
#include "framework/window.h"

namespace kivo_desktop::framework {
class App;
}

namespace kivo_desktop::main {

// The allow-list test: https on one of the listed hosts or a subdomain, or about:, blob:, data:.
bool allowed_url(const framework::Url& url);

// The hooks of window main; each runs on the main thread.
// Every https address loads; allowed ones too; the rest goes to the system's handler.
bool navigation_policy(framework::App& app, const framework::Url& url);
// True lets the web view open the address in a pop-up of its own.
bool new_window_policy(framework::App& app, const framework::Url& url);
// Points a requested download at the Downloads folder; always lets it go ahead.
bool download_policy(framework::App& app, framework::DownloadRequest& request);

}  // namespace kivo_desktop::main
