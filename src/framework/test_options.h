#pragma once
// Test builds only: the settings that the test driver gives the program (the headless
// driver's options, or KIVO_TEST_OPTIONS for the real program). Product code reads them only
// under KIVO_TEST_HOOKS, so that none of this reaches the product build.
#ifndef KIVO_TEST_HOOKS
#error "test options exist in test builds only"
#endif
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"

namespace kivo_desktop::framework {

// One `name=value` a line; lines without "=" are skipped.
std::map<std::string, std::string> parse_test_options(std::string_view text);

// The option's text, when the driver set it.
std::optional<std::string> test_option(const App& app, std::string_view name);
// The option as a whole decimal number of at least min; none when absent or anything else.
std::optional<long long> test_option_number(const App& app, std::string_view name, long long min);

}  // namespace kivo_desktop::framework
