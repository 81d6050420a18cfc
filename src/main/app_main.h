#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "framework/app.h"

namespace kivo_desktop::main {

// Puts the application together: the single-instance hand-over, managed states, the command handler
// and the setup hook, from this launch's arguments and current folder.
framework::Builder make_builder(const std::vector<std::string>& args,
                                const std::filesystem::path& cwd);
// Builds the context on a thread with an 8 MiB stack.
framework::AppContext build_context();
// The program's exit handling: the local AI server stops.
void exit_handler(framework::App& app);
// The program's entry; ends the process.
[[noreturn]] void app_main(int argc, char** argv);

}  // namespace kivo_desktop::main
