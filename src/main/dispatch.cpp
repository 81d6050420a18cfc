#include "main/dispatch.h"

#include "ai/ai.h"
#include "framework/app.h"

namespace kivo_desktop::main {

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      // name, where it runs, what serves it
      {"kivo_ai", Runs::task, ai::kivo_ai},
      {"kivo_ai_add", Runs::task, ai::kivo_ai_add},
      {"kivo_ai_ready", Runs::handler, ai::kivo_ai_ready},
  };
  return table;
}

bool dispatch_command(framework::CommandCall&& call) {
  for (const auto& cmd : command_table()) {
    if (cmd.name != call.name) continue;
    if (cmd.runs == Runs::task) {
      auto* app = call.app;
      app->spawn([serve = cmd.serve, c = std::move(call)]() mutable { serve(std::move(c)); });
    } else {
      cmd.serve(std::move(call));
    }
    return true;
  }
  return false;
}

}  // namespace kivo_desktop::main
