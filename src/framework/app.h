#pragma once
// The application handle: context, managed states, facilities, windows, the runtime.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/result.h"
#include "framework/command.h"
#include "framework/context.h"
#include "framework/facilities.h"
#include "framework/window.h"
#include "framework/worker_pool.h"

namespace kivo_desktop::framework {

// Managed states: one shared value per type, kept for the whole run.
class StateRegistry {
 public:
  template <class T>
  void add(std::shared_ptr<T> value) {
    states_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  T* find() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// Work for the blocking pool or the main loop.
using Task = std::move_only_function<void()>;

class App;
class Builder;
// The program's exit handling, run once when the application begins to end.
using ExitHandler = std::function<void(App&)>;

// The application ends in a fixed order: its stop signal is raised, the program's exit
// handling runs, the blocking pool stops and joins, and only then do the states go.
class App {
 public:
  // Ends the application if the back end has not (see end()).
  virtual ~App();

  const AppContext& context() const { return context_; }
  const std::optional<std::string>& product_name() const { return context_.config.product_name; }
  // The configured product name, or "Kivo" when none is configured.
  std::string product_title() const { return product_name().value_or("Kivo"); }
  const std::string& identifier() const { return context_.config.identifier; }
  const SemVer& version() const { return context_.package.version; }
  // The per-user application-data folders of the identifier (both the same on Linux).
  std::filesystem::path app_data_dir() const;
  std::filesystem::path app_local_data_dir() const { return app_data_dir(); }

  // A managed state by type; a missing one is a broken invariant.
  template <class T>
  T& state() const {
    T* s = states_.find<T>();
    if (!s) std::abort();
    return *s;
  }

  // A managed state by type, or null when none of that type was registered.
  template <class T>
  T* find_state() const {
    return states_.find<T>();
  }

  virtual Dialogs& dialogs() = 0;
  virtual Opener& opener() = 0;

  // Main thread only.
  virtual Window* window(std::string_view label) = 0;
  // Window main, the program's page window, when it exists.
  static constexpr std::string_view main_window_label = "main";
  Window* main_window() { return window(main_window_label); }
  virtual Result<Window*> create_window(WindowSpec spec) = 0;

  // The async runtime: runs a task on the blocking pool (dropped once the application ends).
  void spawn(Task task) { pool_.spawn(std::move(task)); }
  // Queues work for the main loop; callable from any thread.
  virtual void post(Task fn) = 0;
  virtual bool on_main_thread() const = 0;
  // Runs fn on the main loop and waits for it (runs it at once on the main thread). Once the
  // application ends, a call the loop has not begun is dropped and this returns.
  void run_on_main(const std::function<void()>& fn);

  // Raised when the application begins to end; tasks that wait for long watch it and give up.
  std::stop_token stop_token() const { return stop_.get_token(); }
  // Waits for the given time; false when the application began to end first.
  bool sleep_for(std::chrono::milliseconds duration) const;

  // The program's exit handling; run_app sets it (a driver without run_app sets it itself).
  void set_exit_handler(ExitHandler handler) { on_exit_ = std::move(handler); }
  // Once per process: raises the stop signal, then runs the program's exit handling.
  // A second caller waits until the first has finished.
  void report_exit();
  // Ends the process at once with this code, after the program's exit handling.
  [[noreturn]] void exit_now(int code);
  // Raises the stop signal and joins the pool (main thread). The program calls it once the
  // event loop is over; back ends call it first in their destructor, while everything a task
  // may use still exists. Calling it again does nothing.
  void end();

#ifdef KIVO_TEST_HOOKS
  // Settings that only the test driver sets (framework/test_options.h reads them).
  const std::map<std::string, std::string>& test_options() const { return test_options_; }
#endif

 protected:
  // Takes the builder's states (and, in test builds, its test options).
  App(AppContext context, Builder& builder);

 private:
  AppContext context_;
  StateRegistry states_;
#ifdef KIVO_TEST_HOOKS
  std::map<std::string, std::string> test_options_;
#endif
  ExitHandler on_exit_;
  std::once_flag exit_reported_;
  std::stop_source stop_;
  WorkerPool pool_;
};

using SecondLaunchHandler =
    std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
using SetupHook = std::function<Result<void>(App&)>;

// What the program puts together before the application is built.
class Builder {
 public:
  Builder& single_instance(SecondLaunchHandler on_second_launch);
  template <class T, class... Args>
  Builder& manage(Args&&... args) {
    states.add(std::make_shared<T>(std::forward<Args>(args)...));
    return *this;
  }
  Builder& invoke_handler(CommandHandler h) {
    handler = std::move(h);
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_hook = std::move(hook);
    return *this;
  }

  SecondLaunchHandler second_launch;
  StateRegistry states;
  CommandHandler handler;
  SetupHook setup_hook;
#ifdef KIVO_TEST_HOOKS
  std::map<std::string, std::string> test_options;
#endif
};

}  // namespace kivo_desktop::framework
