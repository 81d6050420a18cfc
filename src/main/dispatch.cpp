/*
 * Routes a page command call by its exact name to the function that serves it. The production
 * table is searched first and, in test builds, the test table after it. A matching row either
 * serves the call at once on the calling thread or moves it into a spawned task, and either way
 * the dispatcher reports the call as taken.
 */
#include "main/dispatch.h"

#include "ai/ai.h"
#include "aiget/aiget.h"
#include "files/files.h"
#include "framework/app.h"
#include "ifcsplit/ifcsplit.h"
#ifdef KIVO_TEST_HOOKS
#include "main/test_commands.h"
#endif
#include "pdffile/pdffile.h"
#include "update/update.h"

namespace kivo_desktop::main {

const std::vector<Command>& command_table() {
  // Built once on first use and kept for the program's life, so the rows and the pointers that
  // find_command hands out stay valid.
  static const std::vector<Command> table = {
      // name, where it runs, what serves it
      {"kivo_list", Runs::main_thread, files::kivo_list},
      {"kivo_read", Runs::main_thread, files::kivo_read},
      {"kivo_write", Runs::main_thread, files::kivo_write},
      {"kivo_folder", Runs::main_thread, files::kivo_folder},
      {"kivo_delete", Runs::main_thread, files::kivo_delete},
      {"kivo_show", Runs::main_thread, files::kivo_show},
      {"kivo_pdf_count", Runs::main_thread, pdffile::kivo_pdf_count},
      {"kivo_pdf_opened", Runs::main_thread, pdffile::kivo_pdf_opened},
      {"kivo_pdf_read", Runs::main_thread, pdffile::kivo_pdf_read},
      {"kivo_pdf_copy", Runs::main_thread, pdffile::kivo_pdf_copy},
      {"kivo_pdf_write", Runs::main_thread, pdffile::kivo_pdf_write},
      {"kivo_pdf_recent", Runs::main_thread, pdffile::kivo_pdf_recent},
      {"kivo_pdf_reopen", Runs::main_thread, pdffile::kivo_pdf_reopen},
      {"kivo_ifc_split", Runs::task, ifcsplit::kivo_ifc_split},
      {"kivo_ai", Runs::task, ai::kivo_ai},
      {"kivo_ai_add", Runs::task, ai::kivo_ai_add},
      {"kivo_ai_ready", Runs::main_thread, ai::kivo_ai_ready},
      {"kivo_ai_get", Runs::main_thread, ai::kivo_ai_get},
      {"kivo_update", Runs::main_thread, update::kivo_update},
  };
  return table;
}

namespace {

const Command* find_command(std::string_view name) {
  for (const auto& cmd : command_table())
    if (cmd.name == name) return &cmd;
#ifdef KIVO_TEST_HOOKS
  // Reached only when no production row matches, so a test command can never shadow a production
  // name.
  for (const auto& cmd : test_command_table())
    if (cmd.name == name) return &cmd;
#endif
  return nullptr;
}

}  // namespace

bool dispatch_command(framework::CommandCall&& call) {
  if (const Command* found = find_command(call.name)) {
    const Command& cmd = *found;
    if (cmd.runs == Runs::task) {
      // The app pointer is read before the call is moved into the task's closure.
      auto* app = call.app;
      app->spawn([serve = cmd.serve, c = std::move(call)]() mutable { serve(std::move(c)); });
    } else {
      cmd.serve(std::move(call));
    }
    // True as soon as the command is found; a task-run command answers later, from its task.
    return true;
  }
  return false;
}

}  // namespace kivo_desktop::main
