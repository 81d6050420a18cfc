#pragma once
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kivo_desktop::framework::gtk {

// Test builds route the platform's hosts to a local server that the test starts; the
// product build has an empty version of this.
void apply_test_hooks(WebKitWebContext* context);
// The headless driver's options (pack-manifest, update-wait-ms, ...) for the real program:
// one `name=value` a line in KIVO_TEST_OPTIONS. Empty in the product build.
std::map<std::string, std::string> test_options();
// The folder named in KIVO_TEST_WEB_PROCESS, where the web processes look for the program's
// extension instead of beside the program (none in the product build).
std::optional<std::filesystem::path> test_web_process_folder();

}  // namespace kivo_desktop::framework::gtk
