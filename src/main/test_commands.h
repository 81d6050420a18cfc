#pragma once
// Commands that only test builds have, and their grants.
#ifndef KIVO_TEST_HOOKS
#error "test commands exist in test builds only"
#endif
#include <vector>

#include "framework/context.h"
#include "main/dispatch.h"

namespace kivo_desktop::main {

const std::vector<Command>& test_command_table();
// Grants the test commands to the platform's pages in window main, and adds a built-in page
// that the tests can drive.
void add_test_extras(framework::AppContext& context);

}  // namespace kivo_desktop::main
