#pragma once
#include "framework/app.h"

namespace kivo_desktop::main {

// The setup hook: opens window main on the edition's start page.
Result<void> setup_app(framework::App& app);

}  // namespace kivo_desktop::main
