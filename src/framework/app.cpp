#include "framework/app.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "sys/folders.h"

namespace kivo_desktop::framework {

std::filesystem::path App::app_data_dir() const {
  return sys::user_data_dir() / identifier();
}

void App::run_on_main(const std::function<void()>& fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  post([&] {
    fn();
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

void App::exit_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

Builder& Builder::single_instance(SecondLaunchHandler on_second_launch) {
  second_launch = std::move(on_second_launch);
  facilities.push_back(Facility::single_instance);
  return *this;
}

Builder& Builder::facility(Facility f) {
  facilities.push_back(f);
  return *this;
}

}  // namespace kivo_desktop::framework
