#pragma once
// The steps the start-up task and the page's update task share.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/updater.h"

namespace kivo_desktop::framework {
class App;
}

namespace kivo_desktop::update {

// A newer version the service offers, with the updater that found it.
struct Offer {
  Updater updater;
  Release release;
};

// Whether the task ends with a step's outcome. When it does, the outcome's write lets go of
// busy in the same step.
enum class Then { goes_on, ends };

// Run by the task that owns busy, whose claim has written "checking". Writes "offline" (with
// its reason in error), "none" or "ready"; the offer when there is one. Without an offer the
// task ends; with one, as on_offer says.
std::optional<Offer> check_update(framework::App& app, Then on_offer);
// Downloads, verifies and starts the installer; returns only after a failure, which it
// records as "error" after putting window main's title back; the task then goes on or ends as
// on_failure says.
void install_update(framework::App& app, const Offer& offer, Then on_failure);
// Runs a check and, when install is set and an update is offered, the install; ends with the
// last of them.
void update_task(framework::App& app, bool install);

// Texts of the update's boxes and titles.
std::string update_box_title(std::string_view product_title);
std::string ask_text(std::string_view product_title, std::string_view offered,
                     std::string_view running);
std::string failed_text(std::string_view product_title, std::string_view error);

// The number a progress title shows: whole percent when a size is announced and not 0,
// else whole MiB received.
struct ProgressNumber {
  std::uint64_t value;
  bool percent;
};
ProgressNumber progress_number(std::uint64_t downloaded, std::optional<std::uint64_t> size);

// How long the start-up task waits: 8 seconds; in test builds the driver may set another.
std::chrono::milliseconds startup_wait(const framework::App& app);

}  // namespace kivo_desktop::update
