#pragma once
// The AI pack download: its shared state and the page command that drives it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/command.h"

namespace kivo_desktop::ai {

struct PackProgress {
  std::atomic<std::uint64_t> done{0};   // bytes of the pack already held
  std::atomic<std::uint64_t> total{0};  // probed size of the pack; 0 before the first probe
  std::atomic<bool> paused{false};      // a pause was asked and not cancelled
};

struct ErrorText {
  std::mutex lock;
  std::string text;  // failure of the last run; empty for none
};

// The managed download state. Each part is shared with the download thread, which may
// outlive a command call. Lock order: `handoff` before `error`.
struct Get {
  std::shared_ptr<PackProgress> progress = std::make_shared<PackProgress>();
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ErrorText> error = std::make_shared<ErrorText>();
  // A "start" arrived while a download thread was running.
  std::shared_ptr<std::atomic<bool>> resume = std::make_shared<std::atomic<bool>>(false);
  // Orders the command's start and pause against the thread's end of a run.
  std::shared_ptr<std::mutex> handoff = std::make_shared<std::mutex>();
};

// Page command: action "start", "pause" or anything else (report); answers the status JSON.
void kivo_ai_get(framework::CommandCall call);

}  // namespace kivo_desktop::ai
