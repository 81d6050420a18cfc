#include "sys/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "sys/os_error.h"
#include "sys/unique_fd.h"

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
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const SpawnSpec& spec) {
  SpawnFileActions fa;
  int rc = 0;
  for (int fd : {0, 1, 2}) {
    if (rc == 0)
      rc = posix_spawn_file_actions_addopen(&fa.a, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (rc == 0 && !spec.working_dir.empty())
    rc = posix_spawn_file_actions_addchdir_np(&fa.a, spec.working_dir.c_str());
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa.a, 3);
  if (rc != 0) return fail(os_error_text(rc));

  SpawnAttributes attr;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Our threads' masks and handlers are ours; the child starts clean.
  posix_spawnattr_setsigmask(&attr.a, &none);
  posix_spawnattr_setsigdefault(&attr.a, &all);
  posix_spawnattr_setflags(&attr.a, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program = spec.program.string();
  std::vector<std::string> args;
  args.push_back(program);
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  auto env = child_environment(spec);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), &fa.a, &attr.a, argv.data(), envp.data());
  if (rc != 0) return fail(os_error_text(rc));
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(std::exchange(other.reaped_, false)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    terminate();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, false);
  }
  return *this;
}

ChildProcess::~ChildProcess() { terminate(); }

Result<bool> ChildProcess::has_ended() {
  if (pid_ < 0 || reaped_) return true;
  while (true) {
    int r = ::waitpid(pid_, nullptr, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return true;
    }
    if (r == 0) return false;
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

void ChildProcess::terminate() {
  if (pid_ < 0) return;
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    reap_after_kill(pid_);
  }
  pid_ = -1;
  reaped_ = false;
}

}  // namespace kivo_desktop::sys
