/*
 * Opens window main for the chosen edition, then starts the automatic update check as a task.
 */
#include "main/setup.h"

#include "main/editions.h"
#include "main/policy.h"
#include "main/splash.h"
#include "pdffile/pdffile.h"
#include "update/update.h"

namespace kivo_desktop::main {

Result<void> setup_app(framework::App& app) {
  const Edition& edition = pick_edition(app.product_name());
  // The command-line PDFs head the recent list before the window exists.
  if (edition.recent_at_start) pdffile::add_recent_pdfs(app, app.state<pdffile::Opened>().paths());

  framework::WindowSpec spec;
  spec.label = framework::App::main_window_label;
  spec.url = start_address(edition);
  spec.title = std::string(edition.window_title);
  spec.width = 1360;
  spec.height = 860;
  spec.min_width = 380;
  spec.min_height = 560;
  // The page-global line goes in before the splash script, so it is the first init script.
  spec.init_scripts.push_back(page_global_line(edition, app.version()));
  spec.init_scripts.emplace_back(splash_script());
  // The hooks capture the app by reference, so the app must outlive the window.
  spec.on_navigation = [&app](const framework::Url& url) { return navigation_policy(app, url); };
  spec.on_new_window = [&app](const framework::Url& url) { return new_window_policy(app, url); };
  spec.on_download = [&app](framework::DownloadRequest& request) {
    return download_policy(app, request);
  };

  if (auto w = app.create_window(std::move(spec)); !w) return fail(w.error());
  // Reached only when the window was made; a failure returns its error before any update task
  // starts.
  app.spawn([&app] { update::auto_update(app); });
  return {};
}

}  // namespace kivo_desktop::main
