#pragma once
// Implemented once by each back end; CMake links exactly one into a program.
#include <memory>

#include "framework/app.h"

namespace kivo_desktop::framework {

// Builds the application; may end the process when another instance takes over this launch.
Result<std::unique_ptr<App>> build_app(Builder builder, AppContext context, int argc, char** argv);
// Runs the event loop until the application exits; returns the exit code.
int run_app(App& app, ExitHandler on_exit);

}  // namespace kivo_desktop::framework
