/*
 * Carries out the update task's steps over the shared Upd record. check_update builds an Updater
 * and asks the service, install_update downloads and installs the offer, and update_task chains
 * the two for a page's request. Each outcome is written into Upd, and record uses finish, which
 * also lets go of busy, when Then::ends marks the step as the task's last. Download progress
 * reaches the main window's title through posts to the main loop. The texts of the start-up boxes
 * are built here as well.
 */
#include "update/steps.h"

#include "base/text.h"
#include "framework/app.h"
#ifdef KIVO_TEST_HOOKS
#include "framework/test_options.h"
#include "update/test_hooks.h"
#endif
#include "update/update.h"

namespace kivo_desktop::update {
namespace {

constexpr std::chrono::milliseconds startup_delay{8000};
constexpr std::uint64_t mib = 1'048'576;
constexpr std::string_view percent_title = "{} \u00b7 Updating\u2026 {} %";
constexpr std::string_view mib_title = "{} \u00b7 Updating\u2026 {} MB";
constexpr std::string_view installing_title = "{} \u00b7 Installing the update\u2026";

// Titles are set on the main loop, in the order the task asks for them.
void set_main_title(framework::App& app, std::string title) {
  // The title is moved into the posted closure, so it outlives this call. The window is looked up
  // when the closure runs, so a window that is gone by then is skipped.
  app.post([&app, title = std::move(title)] {
    if (auto* w = app.main_window()) w->set_title(title);
  });
}

// An outcome's write; it lets go of busy too when the task ends with it.
template <class F>
void record(Upd& upd, Then then, F&& fn) {
  if (then == Then::ends) {
    upd.finish(std::forward<F>(fn));
  } else {
    upd.write(std::forward<F>(fn));
  }
}

}  // namespace

std::string update_box_title(std::string_view product_title) {
  return fmt("{} update", product_title);
}

std::string ask_text(std::string_view product_title, std::string_view offered,
                     std::string_view running) {
  return fmt(
      "{} {} is ready. You have {}.\n\nThe update downloads now and its progress shows in the "
      "window "
      "title and the bottom bar. Then {} closes, updates and opens again by itself.\n\nSave your "
      "work "
      "before you start.",
      product_title, offered, running, product_title);
}

std::string failed_text(std::string_view product_title, std::string_view error) {
  return fmt(
      "The update did not finish. {} keeps working as it is. Try again from the update icon in the "
      "bottom bar.\n\n{}",
      product_title, error);
}

ProgressNumber progress_number(std::uint64_t downloaded, std::optional<std::uint64_t> size) {
  if (size && *size != 0) {
    // downloaded * 100 may not fit in 64 bits; the quotient always does.
    __extension__ using Wide = unsigned __int128;
    // For example, 3 GiB received of 4 GiB announced gives 75. A body longer than its announced
    // size is capped at 100.
    auto pct = static_cast<std::uint64_t>(static_cast<Wide>(downloaded) * 100 / *size);
    return {std::min<std::uint64_t>(100, pct), true};
  }
  // Whole MiB, rounded down: 1,572,864 bytes shows 1.
  return {downloaded / mib, false};
}

std::chrono::milliseconds startup_wait([[maybe_unused]] const framework::App& app) {
#ifdef KIVO_TEST_HOOKS
  if (auto ms = framework::test_option_number(app, "update-wait-ms", 0))
    return std::chrono::milliseconds(*ms);
#endif
  return startup_delay;
}

std::optional<Offer> check_update(framework::App& app, Then on_offer) {
  auto& upd = app.state<Upd>();
  // The reason stays readable for the pages.
  auto offline = [&](std::string reason) {
    // finish lets go of busy, so an offline result ends the task whatever on_offer says.
    upd.finish([&](UpdStatus& s) {
      s.state = "offline";
      s.error = std::move(reason);
    });
    return std::nullopt;
  };
  auto updater = Updater::build(updater_settings(app), app.version());
  if (!updater) return offline(updater.error());
  auto release = updater->check();
  if (!release) return offline(release.error());
  // The check succeeded but brought no release, which is recorded as "none" and also ends the
  // task.
  if (!*release) {
    upd.finish([](UpdStatus& s) { s.state = "none"; });
    return std::nullopt;
  }
  // Only the offer's write follows on_offer, so a task that goes on to install keeps busy for that
  // step.
  record(upd, on_offer, [&](UpdStatus& s) {
    s.state = "ready";
    s.version = (*release)->version;
    s.notes = (*release)->notes;
  });
  // The updater that found the release moves into the Offer, so the install uses the same
  // settings.
  return Offer{std::move(*updater), std::move(**release)};
}

void install_update(framework::App& app, const Offer& offer, Then on_failure) {
  const std::string title = app.product_title();
  auto& upd = app.state<Upd>();
  // Clears an earlier error and earlier progress, so pages do not show numbers from a previous
  // attempt.
  upd.write([](UpdStatus& s) {
    s.state = "getting";
    s.error.clear();
    s.done = 0;
    s.total = 0;
  });

  bool has_window = false;
  std::optional<std::string> saved_title;
  // The window and its title are read on the main loop. With no window, progress is kept in Upd
  // only and no title is ever set.
  app.run_on_main([&] {
    if (auto* w = app.main_window()) {
      has_window = true;
      saved_title = w->title();
    }
  });

  std::uint64_t downloaded = 0;
  // No shown value can equal UINT64_MAX, so the first piece always posts a title when there is a
  // window.
  std::uint64_t last_shown = UINT64_MAX;
  auto on_piece = [&](std::uint64_t n, std::optional<std::uint64_t> size) {
    downloaded += n;
    upd.write([&](UpdStatus& s) {
      s.done = downloaded;
      s.total = size.value_or(0);
    });
    if (!has_window) return;
    auto shown = progress_number(downloaded, size);
    // A title is posted only when the shown number changes, so a download with an announced size
    // posts at most 101 titles however many pieces arrive.
    if (shown.value == last_shown) return;
    last_shown = shown.value;
    set_main_title(app, shown.percent ? fmt(percent_title, title, shown.value)
                                      : fmt(mib_title, title, shown.value));
  };
  auto on_done = [&] {
    upd.write([](UpdStatus& s) { s.state = "installing"; });
    if (has_window) set_main_title(app, fmt(installing_title, title));
  };

  // A download failure skips the install, and either step's error becomes the result's error.
  auto result = [&]() -> Result<void> {
    auto bytes = offer.updater.download(offer.release, on_piece, on_done);
    if (!bytes) return fail(bytes.error());
    return offer.updater.install(app, offer.release, *bytes);
  }();

  if (result) std::abort();  // a successful install has ended the process
  // The saved title is put back only when a window existed and its title was read.
  if (has_window && saved_title) set_main_title(app, *saved_title);
  record(upd, on_failure, [&](UpdStatus& s) {
    s.state = "error";
    s.error = result.error();
  });
}

void update_task(framework::App& app, bool install) {
  // For a check alone, the check is the last step and its outcome ends the task; for an install,
  // the install's failure does.
  auto offer = check_update(app, install ? Then::goes_on : Then::ends);
  if (offer && install) install_update(app, *offer, Then::ends);
#ifdef KIVO_TEST_HOOKS
  hold_task_end(app);
#endif
}

}  // namespace kivo_desktop::update
