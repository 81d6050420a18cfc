#pragma once
#include "framework/app.h"

namespace kivo_desktop::main {

inline constexpr char main_label[] = "main";

// The setup hook: opens window main on the edition's start page.
Result<void> setup_app(framework::App& app);
// Window main, when it exists (main thread).
framework::Window* main_window(framework::App& app);

}  // namespace kivo_desktop::main
