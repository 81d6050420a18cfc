#include "framework/gtk/test_hooks.h"

namespace kivo_desktop::framework::gtk {

void apply_test_hooks(WebKitWebContext*) {}
std::map<std::string, std::string> test_options() { return {}; }

}  // namespace kivo_desktop::framework::gtk
