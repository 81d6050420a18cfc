/*
 * Runs the application handle's shared runtime: work run on the main loop while the caller waits,
 * sleeps that can be cut short, the once-only exit report, and the end of the run. One stop source
 * ties them together. report_exit and end raise it, and run_on_main and sleep_for watch it so they
 * can give up early. end then stops the worker pool, and the destructor calls end as a last
 * resort.
 */
#include "framework/app.h"

#include <condition_variable>
#include <cstdio>

#include "sys/folders.h"

namespace kivo_desktop::framework {

App::App(AppContext context, Builder& builder)
    : context_(std::move(context)), states_(std::move(builder.states)) {
#ifdef KIVO_TEST_HOOKS
  test_options_ = std::move(builder.test_options);
#endif
}

App::~App() { end(); }

std::filesystem::path App::app_data_dir() const { return sys::user_data_dir() / identifier(); }

void App::run_on_main(const std::function<void()>& fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  // Caller and posted task agree under one mutex on whether fn may still run: a call still queued
  // when stop arrives is marked dropped, and the task then skips it.
  enum class Stage { queued, running, done, dropped };
  struct Call {
    std::mutex m;
    std::condition_variable_any cv;
    Stage stage = Stage::queued;
  };
  auto call = std::make_shared<Call>();
  // fn is captured by reference, so it must never start after run_on_main has returned; the shared
  // Call outlives both sides.
  post([call, &fn] {
    {
      std::lock_guard lock(call->m);
      if (call->stage == Stage::dropped) return;  // fn is gone with its caller
      call->stage = Stage::running;
    }
    fn();
    std::lock_guard lock(call->m);
    call->stage = Stage::done;
    call->cv.notify_all();
  });
  std::unique_lock lock(call->m);
  // This wait ends either at done or when the stop token is raised; the stage then tells which
  // case happened.
  call->cv.wait(lock, stop_token(), [&] { return call->stage == Stage::done; });
  if (call->stage == Stage::queued) {
    call->stage = Stage::dropped;
    return;
  }
  // Begun: fn uses the caller's data, so wait for its end.
  call->cv.wait(lock, [&] { return call->stage == Stage::done; });
}

bool App::sleep_for(std::chrono::milliseconds duration) const {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // A predicate that is never true makes this a plain timed wait that only the stop token can end
  // early.
  cv.wait_for(lock, stop_token(), duration, [] { return false; });
  return !stop_token().stop_requested();
}

void App::report_exit() {
  std::call_once(exit_reported_, [this] {
    stop_.request_stop();
    if (on_exit_) on_exit_(*this);
  });
}

void App::exit_now(int code) {
  report_exit();
  // _Exit skips destructors and atexit handlers, so stdio buffers are flushed by hand first.
  std::fflush(nullptr);
  std::_Exit(code);
}

void App::end() {
  stop_.request_stop();
  pool_.stop();
}

Builder& Builder::single_instance(SecondLaunchHandler on_second_launch) {
  second_launch = std::move(on_second_launch);
  return *this;
}

}  // namespace kivo_desktop::framework
