#pragma once
#include <string_view>

namespace kivo_desktop::main {

// The opening-screen script, the second init script of window main.
std::string_view splash_script();

}  // namespace kivo_desktop::main
