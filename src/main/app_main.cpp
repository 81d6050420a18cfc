/*
 * Starts the program. It assembles the builder, then builds the context on a thread with a larger
 * stack, then builds the app and runs its loop with the local AI stop as exit handler. Afterwards
 * it ends the app and exits with the loop's code. A failure to create the thread or the app is
 * written to stderr and aborts the process.
 */
#include "main/app_main.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "ai/ai.h"
#include "aiget/aiget.h"
#include "framework/backend.h"
#include "main/context.h"
#include "main/dispatch.h"
#include "main/setup.h"
#include "pdffile/pdffile.h"
#include "sys/memory.h"
#include "sys/thread.h"
#include "update/update.h"

namespace kivo_desktop::main {

framework::Builder make_builder(const std::vector<std::string>& args,
                                const std::filesystem::path& cwd) {
  framework::Builder builder;
  builder.single_instance(pdffile::forward_second_instance_pdfs);
  // Managed states, in this order: Opened, Ai, Get, Upd.
  builder.manage<pdffile::Opened>(pdffile::pdf_args(args, cwd));
  builder.manage<ai::Ai>();
  builder.manage<ai::Get>();
  builder.manage<update::Upd>();
  builder.invoke_handler(dispatch_command).setup(setup_app);
  return builder;
}

framework::AppContext build_context() {
  std::optional<framework::AppContext> ctx;
  // Only the thread's assignment fills ctx, so a failed thread start must abort before ctx is
  // dereferenced below.
  if (!sys::run_on_thread(std::size_t{8} * 1024 * 1024, [&] { ctx = generated_context(); })) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  return std::move(*ctx);
}

void exit_handler(framework::App& app) { ai::stop_local_ai(app); }

void app_main(int argc, char** argv) {
  sys::keep_piece_buffers();
  std::vector<std::string> args(argv, argv + argc);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // An unreadable current folder does not stop the launch; pdf_args gets an empty path instead.
  if (ec) cwd.clear();
  auto builder = make_builder(args, cwd);
  auto app = framework::build_app(std::move(builder), build_context(), argc, argv);
  if (!app) {
    std::fprintf(stderr, "Kivo could not start: %s\n", app.error().c_str());
    std::abort();
  }
  int code = framework::run_app(**app, exit_handler);
  // No task outlives the loop: the process's own teardown must not meet one still running.
  (*app)->end();
  // Exits rather than returning, as the noreturn declaration requires.
  std::exit(code);
}

}  // namespace kivo_desktop::main
