/*
 * Implements the headless back end so that a test thread can drive the program without a window
 * system. Dialogs and the opener record each request under their own mutex and answer from test
 * options, or at once. The app keeps its windows in a vector looked up by label. Posted tasks wait
 * in a queue and run only while the driving thread calls pump_until or pump_for. run_app sets the
 * exit handler, runs the setup hook, pumps until the window labelled "main" is gone, then reports
 * the exit.
 */
#include "framework/headless/headless.h"

#include "framework/backend.h"

namespace kivo_desktop::framework {

// Every call is appended, so a test sees repeated and identical titles in order, not only the
// latest.
void HeadlessWindow::set_title(std::string_view title) {
  title_ = std::string(title);
  titles_.push_back(title_);
}

// Each box is recorded before it is answered, so shown() lists held boxes too.
bool HeadlessDialogs::ask(std::string_view title, std::string_view text, MessageLevel,
                          std::string_view, std::string_view) {
  std::unique_lock lock(m_);
  shown_.push_back({"ask", std::string(title), std::string(text)});
  auto it = options_.find("answer");
  if (it != options_.end() && it->second == "hold") {
    // The wait releases m_, so close_held_box can push an answer. If stop_ is requested while no
    // answer is queued, the wait returns false and the box is declined. An answer pushed before
    // the box opened is already queued and is used at once.
    if (!held_cv_.wait(lock, stop_, [&] { return !held_answers_.empty(); })) return false;
    bool accept = held_answers_.front();
    held_answers_.pop_front();
    return accept;
  }
  // No option, or any value other than "accept" or "hold", declines.
  return it != options_.end() && it->second == "accept";
}

void HeadlessDialogs::close_held_box(bool accept) {
  std::lock_guard lock(m_);
  held_answers_.push_back(accept);
  held_cv_.notify_all();
}

void HeadlessDialogs::message(std::string_view title, std::string_view text, MessageLevel) {
  std::lock_guard lock(m_);
  shown_.push_back({"message", std::string(title), std::string(text)});
}

std::optional<std::filesystem::path> HeadlessDialogs::pick_folder(std::string_view title) {
  {
    std::lock_guard lock(m_);
    shown_.push_back({"pick_folder", std::string(title), {}});
  }
  auto it = options_.find("pick-folder");
  // A missing "pick-folder" option acts as a cancelled picker.
  if (it == options_.end()) return std::nullopt;
  return std::filesystem::path(it->second);
}

std::vector<HeadlessDialogs::Shown> HeadlessDialogs::shown() const {
  std::lock_guard lock(m_);
  return shown_;
}

Result<void> HeadlessOpener::open_url(std::string_view url) {
  std::lock_guard lock(m_);
  requests_.push_back("url " + std::string(url));
  return {};
}

Result<void> HeadlessOpener::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(m_);
  requests_.push_back("path " + path.string());
  return {};
}

void HeadlessOpener::reveal_item(const std::filesystem::path& path, Done done) {
  {
    std::lock_guard lock(m_);
    requests_.push_back("reveal " + path.string());
  }
  // done runs on the caller's thread before reveal_item returns, outside the lock, so done may
  // call requests() without locking m_ twice.
  done({});
}

std::vector<std::string> HeadlessOpener::requests() const {
  std::lock_guard lock(m_);
  return requests_;
}

HeadlessApp::HeadlessApp(Builder builder, AppContext context)
    : App(std::move(context), builder),
      handler_(std::move(builder.handler)),
      setup_(std::move(builder.setup_hook)),
      second_launch_(std::move(builder.second_launch)),
      dialogs_(test_options(), stop_token()) {}

HeadlessApp::~HeadlessApp() { end(); }

Window* HeadlessApp::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

Result<Window*> HeadlessApp::create_window(WindowSpec spec) {
  // Labels are unique: a second create with the same label fails and keeps the first window.
  if (window(spec.label)) return fail("a window with the label " + spec.label + " already exists");
  windows_.push_back(std::make_unique<HeadlessWindow>(std::move(spec)));
  return windows_.back().get();
}

void HeadlessApp::close_window(std::string_view label) {
  // Destroys the window with the label; an unknown label does nothing.
  std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
}

// Any thread may post; the notify wakes a pump_until that is waiting on cv_.
void HeadlessApp::post(Task fn) {
  std::lock_guard lock(m_);
  posted_.push_back(std::move(fn));
  cv_.notify_all();
}

// Runs one task. It returns false with the lock still held when the queue is empty.
bool HeadlessApp::run_posted(std::unique_lock<std::mutex>& lock) {
  if (posted_.empty()) return false;
  auto fn = std::move(posted_.front());
  posted_.pop_front();
  // The task runs without m_, so it may post more work without locking m_ twice.
  lock.unlock();
  fn();
  lock.lock();
  return true;
}

bool HeadlessApp::pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(m_);
  while (true) {
    // Drains the whole queue, including tasks posted by the tasks it runs, before pred is checked.
    while (run_posted(lock)) {
    }
    lock.unlock();
    bool done = pred();
    lock.lock();
    if (done) return true;
    // It waits only when nothing is queued; work posted while pred ran loops straight back. For
    // example, with a 100 ms timeout and nothing posted, pred is checked once, the wait times out
    // and false is returned.
    if (posted_.empty() &&
        cv_.wait_until(lock, deadline, [&] { return !posted_.empty(); }) == false)
      return false;
  }
}

void HeadlessApp::pump_for(std::chrono::milliseconds duration) {
  // pred never holds, so posted work runs until the duration has passed.
  pump_until([] { return false; }, duration);
}

Result<void> HeadlessApp::start() {
  // Without a setup hook, start succeeds with nothing to do.
  if (!setup_) return {};
  return setup_(*this);
}

bool HeadlessApp::dispatch(CommandCall call) {
  // app is set so that the handler can reach this app. With no handler, every call counts as no
  // command.
  call.app = this;
  return handler_ && handler_(std::move(call));
}

void HeadlessApp::second_launch(std::vector<std::string> args, std::string cwd) {
  if (second_launch_) second_launch_(*this, std::move(args), std::move(cwd));
}

Result<std::unique_ptr<App>> build_app(Builder builder, AppContext context, int, char**) {
  return std::make_unique<HeadlessApp>(std::move(builder), std::move(context));
}

int run_app(App& app, ExitHandler on_exit) {
  // The cast holds only for an app made by build_app of this back end.
  auto& h = static_cast<HeadlessApp&>(app);
  h.set_exit_handler(std::move(on_exit));
  // A failed setup returns 1 without pumping or reporting the exit.
  if (auto r = h.start(); !r) return 1;
  // Without a window system the loop ends when the last window is gone.
  h.pump_until([&] { return h.window("main") == nullptr; }, std::chrono::hours(24 * 365));
  h.report_exit();
  return 0;
}

}  // namespace kivo_desktop::framework
