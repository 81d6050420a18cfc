/*
 * Gives builds without test commands an empty test table and no extras.
 */
#include "main/test_commands.h"

namespace kivo_desktop::main {

const std::vector<Command>& test_command_table() {
  static const std::vector<Command> none;
  return none;
}

void add_test_extras(framework::AppContext&) {}

}  // namespace kivo_desktop::main
