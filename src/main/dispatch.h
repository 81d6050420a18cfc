#pragma once
// The command table and the dispatcher of page command calls.
#include <string_view>
#include <vector>

#include "framework/command.h"

namespace kivo_desktop::main {

// Where a command runs: on the main thread before the dispatcher returns, or as a task on
// the async runtime's blocking pool.
enum class Runs { main_thread, task };

struct Command {
  std::string_view name;
  Runs runs;
  void (*serve)(framework::CommandCall call);
};

const std::vector<Command>& command_table();

// Handles a call whose name is a command (exact match) and answers it, now or from its
// task; false leaves the call unanswered for the framework.
bool dispatch_command(framework::CommandCall&& call);

}  // namespace kivo_desktop::main
