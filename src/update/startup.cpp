#include "framework/app.h"
#include "update/steps.h"
#ifdef KIVO_TEST_HOOKS
#include "update/test_hooks.h"
#endif
#include "update/update.h"

namespace kivo_desktop::update {
namespace {

bool ask_install_update(framework::App& app, const std::string& title, const std::string& text) {
  return app.dialogs().ask(title, text, framework::MessageLevel::info, "Update now", "Later");
}

void show_update_failed(framework::App& app, const std::string& title, const std::string& text) {
  app.dialogs().message(title, text, framework::MessageLevel::warning);
}

}  // namespace

void auto_update(framework::App& app) {
  if (!app.sleep_for(startup_wait(app))) return;  // the program ends: no check this run
  auto& upd = app.state<Upd>();
  if (!upd.claim()) return;  // a page's request runs: no start-up check this run

  // Without an offer the check has ended the task.
  if (auto offer = check_update(app, Then::goes_on)) {
    const std::string product = app.product_title();
    const std::string title = update_box_title(product);
    if (ask_install_update(app, title,
                           ask_text(product, offer->release.version, app.version().to_string()))) {
      install_update(app, *offer, Then::goes_on);
      UpdStatus s = upd.read();
      if (s.state == "error") show_update_failed(app, title, failed_text(product, s.error));
    }
    upd.release();
  }
#ifdef KIVO_TEST_HOOKS
  hold_task_end(app);
#endif
}

}  // namespace kivo_desktop::update
