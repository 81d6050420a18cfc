/*
 * Test hook versions that do nothing: no proxy, no options, and no extension folder.
 */
#include "framework/gtk/test_hooks.h"

namespace kivo_desktop::framework::gtk {

void apply_test_hooks(WebKitWebContext*) {}
std::map<std::string, std::string> test_options() { return {}; }
std::optional<std::filesystem::path> test_web_process_folder() { return std::nullopt; }

}  // namespace kivo_desktop::framework::gtk
