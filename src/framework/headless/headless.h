#pragma once
// The headless back end: no window system. The thread that drives it is the main loop;
// dialogs are answered from test options, the opener only records what it was asked.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"

namespace kivo_desktop::framework {

class HeadlessWindow final : public Window {
 public:
  explicit HeadlessWindow(WindowSpec spec) : spec_(std::move(spec)), title_(spec_.title) {}
  const std::string& label() const override { return spec_.label; }
  std::string title() const override { return title_; }
  void set_title(std::string_view title) override;
  void show() override { shown_ = true; }
  void unminimize() override { shown_ = true; }
  void set_focus() override { focused_ = true; }
  void eval(std::string_view script) override { scripts_.emplace_back(script); }

  const WindowSpec& spec() const { return spec_; }
  const std::vector<std::string>& scripts() const { return scripts_; }
  const std::vector<std::string>& titles() const { return titles_; }
  bool shown() const { return shown_; }
  bool focused() const { return focused_; }

 private:
  WindowSpec spec_;
  std::string title_;
  std::vector<std::string> titles_;  // every title set after creation, in order
  std::vector<std::string> scripts_;
  bool shown_ = true, focused_ = false;
};

// Options: "answer" = accept|decline for question boxes (decline when absent), or hold:
// each question box stays open until close_held_box gives its answer, or is declined when
// the application ends; "pick-folder" = the folder the picker answers (cancelled when absent).
class HeadlessDialogs final : public Dialogs {
 public:
  HeadlessDialogs(const std::map<std::string, std::string>& options, std::stop_token stop)
      : options_(options), stop_(std::move(stop)) {}
  bool ask(std::string_view title, std::string_view text, MessageLevel level,
           std::string_view ok_label, std::string_view cancel_label) override;
  void message(std::string_view title, std::string_view text, MessageLevel level) override;
  std::optional<std::filesystem::path> pick_folder(std::string_view title) override;

  struct Shown {
    std::string kind, title, text;
  };
  std::vector<Shown> shown() const;
  // Answers the held question box that is open, or the next one to open.
  void close_held_box(bool accept);

 private:
  const std::map<std::string, std::string>& options_;
  std::stop_token stop_;
  mutable std::mutex m_;
  std::condition_variable_any held_cv_;
  std::deque<bool> held_answers_;
  std::vector<Shown> shown_;
};

class HeadlessOpener final : public Opener {
 public:
  Result<void> open_url(std::string_view url) override;
  Result<void> open_path(const std::filesystem::path& path) override;
  // Answers at once.
  void reveal_item(const std::filesystem::path& path, Done done) override;
  // "url <text>", "path <path>" and "reveal <path>", in order.
  std::vector<std::string> requests() const;

 private:
  mutable std::mutex m_;
  std::vector<std::string> requests_;
};

class HeadlessApp final : public App {
 public:
  HeadlessApp(Builder builder, AppContext context);
  ~HeadlessApp() override;

  Dialogs& dialogs() override { return dialogs_; }
  Opener& opener() override { return opener_; }
  HeadlessDialogs& headless_dialogs() { return dialogs_; }
  HeadlessOpener& headless_opener() { return opener_; }

  Window* window(std::string_view label) override;
  Result<Window*> create_window(WindowSpec spec) override;
  // Closes a window, as a user would (main thread).
  void close_window(std::string_view label);

  void post(Task fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  // Runs the setup hook (main thread).
  Result<void> start();
  // Hands a call to the command handler; false when the name is no command.
  bool dispatch(CommandCall call);
  // Runs the second-launch callback as the single-instance facility would.
  void second_launch(std::vector<std::string> args, std::string cwd);
  // Runs posted work until pred holds or the time runs out; true when pred held.
  bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
  // Runs posted work for the given time.
  void pump_for(std::chrono::milliseconds duration);

 private:
  bool run_posted(std::unique_lock<std::mutex>& lock);

  std::thread::id main_thread_ = std::this_thread::get_id();
  CommandHandler handler_;
  SetupHook setup_;
  SecondLaunchHandler second_launch_;
  HeadlessDialogs dialogs_;
  HeadlessOpener opener_;
  std::vector<std::unique_ptr<HeadlessWindow>> windows_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Task> posted_;
};

}  // namespace kivo_desktop::framework
