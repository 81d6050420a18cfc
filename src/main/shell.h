#pragma once
// What other subsystems use of the application shell: window main and the product title.
// Header only, so that they need not link the shell.
#include <string>

#include "framework/app.h"

namespace kivo_desktop::main {

inline constexpr char main_label[] = "main";

// Window main, when it exists (main thread).
inline framework::Window* main_window(framework::App& app) { return app.window(main_label); }

// The configured product name, or "Kivo" when none is configured.
inline std::string product_title(const framework::App& app) { return app.product_name().value_or("Kivo"); }

}  // namespace kivo_desktop::main
