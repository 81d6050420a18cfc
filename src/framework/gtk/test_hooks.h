#pragma once
// Test builds only: the real program reaches the test's stand-in platform.
#ifndef KIVO_TEST_HOOKS
#error "test hooks exist in test builds only"
#endif
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kivo_desktop::framework::gtk {

// Routes the platform's hosts to a local server that the test starts.
void apply_test_hooks(WebKitWebContext* context);
// The driver's options (pack-manifest, update-wait-ms, ...) for the real program: one
// `name=value` a line in KIVO_TEST_OPTIONS.
std::map<std::string, std::string> test_options_from_environment();
// The folder named in KIVO_TEST_WEB_PROCESS, where the web processes look for the program's
// extension instead of beside the program.
std::optional<std::filesystem::path> test_web_process_folder();

}  // namespace kivo_desktop::framework::gtk
