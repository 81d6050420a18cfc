#include "framework/gtk/test_hooks.h"

namespace kivo_desktop::framework::gtk {

void apply_test_hooks(WebKitWebContext*) {}

}  // namespace kivo_desktop::framework::gtk
