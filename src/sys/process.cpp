#include "sys/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "sys/handles.h"
#include "sys/os_error.h"

extern char** environ;

namespace kivo_desktop::sys {
namespace {

std::vector<std::string> child_environment(const SpawnSpec& spec) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv = *e;
    auto name = kv.substr(0, kv.find('='));
    bool drop = spec.set_env.contains(std::string(name));
    for (const auto& prefix : spec.drop_env_prefixes) drop = drop || name.starts_with(prefix);
    if (!drop) out.emplace_back(kv);
  }
  for (const auto& [k, v] : spec.set_env) out.push_back(k + "=" + v);
  return out;
}

// Children are forked from this one thread. A child's parent-death signal fires when the
// thread that forked it ends, so that thread must last as long as the process.
class Starter {
 public:
  static Starter& get() {
    // Never destroyed: its thread still waits on it while the process exits.
    static auto* starter = new Starter;
    return *starter;
  }

  // Runs job on the starting thread and waits for it; false when that thread is missing.
  bool run(const std::function<void()>& job) {
    std::unique_lock lock(m_);
    if (!running_) return false;
    Request request{&job};
    queue_.push_back(&request);
    cv_.notify_all();
    cv_.wait(lock, [&] { return request.done; });
    return true;
  }

 private:
  struct Request {
    const std::function<void()>* job;
    bool done = false;
  };

  Starter() {
    try {
      std::thread([this] { loop(); }).detach();
      running_ = true;
    } catch (const std::system_error&) {
    }
  }

  void loop() {
    // Signals are for the other threads; a child starts with all of them blocked until it
    // has reset their handlers.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(m_);
    while (true) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      Request* r = queue_.front();
      queue_.pop_front();
      lock.unlock();
      (*r->job)();
      lock.lock();
      r->done = true;
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Request*> queue_;
  bool running_ = false;
};

// What the forked child needs, all prepared before the fork.
struct Exec {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_dir;  // null: the inherited one
  pid_t parent;
  int report_fd;  // close-on-exec; takes errno when the start fails
  bool detached;
};

[[noreturn]] void report_and_exit(int fd, int err) noexcept {
  while (::write(fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const Exec& e) noexcept {
  int report = e.report_fd;
  auto fail = [&](int err) { report_and_exit(report, err); };
  if (e.detached) {
    if (::setsid() < 0) fail(errno);
  } else {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != e.parent) ::_exit(127);  // the program ended before the line above
  }
  // Kept clear of the standard streams, which are replaced below.
  if (report < 3) {
    report = ::fcntl(e.report_fd, F_DUPFD_CLOEXEC, 3);
    if (report < 0) report_and_exit(e.report_fd, errno);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int fd = 0; fd <= 2; ++fd) {
    int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0) fail(errno);
    if (null != fd) {
      if (::dup2(null, fd) < 0) fail(errno);
      ::close(null);
    }
  }
  if (e.working_dir && ::chdir(e.working_dir) != 0) fail(errno);
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail(errno);
  ::execve(e.program, e.argv, e.envp);
  report_and_exit(report, errno);
}

// Forks and executes; the child's id, or the system's text when it could not run.
Result<int> fork_exec(Exec e) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd report_read(fds[0]), report_write(fds[1]);
  e.report_fd = report_write.get();
  e.parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return fail(os_error_text(errno));
  if (pid == 0) exec_child(e);
  report_write.reset();
  int err = 0;
  ssize_t n;
  do n = ::read(report_read.get(), &err, sizeof err);
  while (n < 0 && errno == EINTR);
  if (n == 0) return pid;  // the exec closed the pipe
  int failure = n == sizeof err ? err : n < 0 ? errno : EIO;
  if (n != sizeof err) ::kill(pid, SIGKILL);  // unknown outcome: nothing may be left running
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return fail(os_error_text(failure));
}

// Reaps the process once it ends, on a helper thread (without one, it stays unreaped).
void reap_later(int pid) {
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

// Reaps a killed process; one that lingers (stuck in the kernel) is left to a helper thread
// so that no caller waits for it.
void reap_after_kill(int pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  auto step = std::chrono::microseconds(200);
  while (true) {
    int r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(step);
    step = std::min(step * 2, std::chrono::microseconds(20'000));
  }
  reap_later(pid);
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const SpawnSpec& spec) {
  std::string program = spec.program.string();
  std::string working_dir = spec.working_dir.string();
  std::vector<std::string> args;
  args.push_back(program);
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  auto env = child_environment(spec);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  Exec exec{program.c_str(),
            argv.data(),
            envp.data(),
            working_dir.empty() ? nullptr : working_dir.c_str(),
            0,
            -1,
            spec.detached};

  Result<int> pid = fail("no thread to start programs from");
  Starter::get().run([&] { pid = fork_exec(exec); });
  if (!pid) return fail(pid.error());
  if (spec.detached) reap_later(*pid);
  return ChildProcess(*pid, !spec.detached);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), owned_(other.owned_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    terminate();
    pid_ = std::exchange(other.pid_, -1);
    owned_ = other.owned_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { terminate(); }

Result<bool> ChildProcess::has_ended() const {
  if (pid_ < 0 || !owned_) return true;  // a detached process is not watched
  while (true) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid != 0;
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

void ChildProcess::kill() const {
  if (pid_ >= 0 && owned_) ::kill(pid_, SIGKILL);
}

void ChildProcess::terminate() {
  if (pid_ < 0 || !owned_) return;
  kill();
  reap_after_kill(std::exchange(pid_, -1));
}

}  // namespace kivo_desktop::sys
