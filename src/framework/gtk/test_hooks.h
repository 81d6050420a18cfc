#pragma once
#include <webkit2/webkit2.h>

namespace kivo_desktop::framework::gtk {

// Test builds route the platform's hosts to a local server that the test starts; the
// product build has an empty version of this.
void apply_test_hooks(WebKitWebContext* context);

}  // namespace kivo_desktop::framework::gtk
