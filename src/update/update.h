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
// busy changes only under the lock, together with the record: a task's last write lets go of
// busy in the same step, so a request finds either a running task's state or a free machinery.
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

  // A page request: the record as found and, when start is set, whether it took busy.
  struct Found {
    UpdStatus status;
    bool started = false;
  };
  Found request(bool start) {
    std::lock_guard lock(m_);
    Found found{status_};
    found.started = start && take_busy();
    return found;
  }
  // The start-up task's swap; true when it now owns the machinery.
  bool claim() {
    std::lock_guard lock(m_);
    return take_busy();
  }
  // The owning task's last write, and its release of busy, as one step.
  template <class F>
  void finish(F&& fn) {
    std::lock_guard lock(m_);
    fn(status_);
    busy_.store(false);
  }
  void release() {
    finish([](UpdStatus&) {});
  }

 private:
  // The winner begins its check at once: while busy is set the record never shows a settled
  // check's state.
  bool take_busy() {
    if (busy_.exchange(true)) return false;
    status_.state = "checking";
    status_.error.clear();
    return true;
  }

  mutable std::mutex m_;
  UpdStatus status_;
  std::atomic<bool> busy_{false};
};

// kivo_update (action): starts a check or an install when none runs, answers the status.
void kivo_update(framework::CommandCall call);
// The start-up task: waits, checks, asks the user, installs. Spawned once window main exists.
void auto_update(framework::App& app);

}  // namespace kivo_desktop::update
