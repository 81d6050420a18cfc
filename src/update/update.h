#pragma once
// Self-update: the status record, the page command and the start-up check.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "framework/command.h"

namespace kivo_desktop::framework {
class App;
}

namespace kivo_desktop::update {

struct UpdStatus {
  std::string state;  // empty until the first check
  std::string version;
  std::string notes;
  std::string error;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// The status record behind one lock, and the flag that admits one update task at a time.
class Upd {
 public:
  UpdStatus read() const {
    std::lock_guard lock(m_);
    return status_;
  }
  // Runs fn on the record under the lock; keep fn short.
  template <class F>
  void write(F&& fn) {
    std::lock_guard lock(m_);
    fn(status_);
  }

  std::atomic<bool> busy{false};

 private:
  mutable std::mutex m_;
  UpdStatus status_;
};

// kivo_update (action): starts a check or an install when none runs, answers the status.
void kivo_update(framework::CommandCall call);
// The start-up task: waits, checks, asks the user, installs. Spawned once window main exists.
void auto_update(framework::App& app);

}  // namespace kivo_desktop::update
