#pragma once
// Downloads: each one passes its window's download hook and ends in a file of its own.
#include <webkit2/webkit2.h>

namespace kivo_desktop::framework::gtk {

// Watches every download that starts in the context.
void watch_downloads(WebKitWebContext* context);

}  // namespace kivo_desktop::framework::gtk
