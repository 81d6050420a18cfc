#pragma once
// Child processes that own nothing of ours: null standard streams, no inherited descriptors,
// and no life beyond ours.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"

namespace kivo_desktop::sys {

struct SpawnSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program itself
  std::filesystem::path working_dir;
  // The inherited environment without the variables whose names start with one of these...
  std::vector<std::string> drop_env_prefixes;
  // ...and with these set.
  std::map<std::string, std::string> set_env;
};

// A running child; dropping it terminates and reaps the process. The system kills the child
// when this process ends in any way, a crash or SIGKILL included.
class ChildProcess {
 public:
  // Starts the program; the error is the system's text (nothing is left running then).
  static Result<ChildProcess> spawn(const SpawnSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }
  // Whether the process has ended, without waiting; the error is the system's text. An ended
  // process stays unreaped until terminate, so its id cannot pass to another process.
  Result<bool> has_ended() const;
  // Sends the kill signal and leaves the reaping to terminate. Safe from another thread as
  // long as the owner neither moves nor terminates the child meanwhile.
  void kill() const;
  // Kills the process (if it still runs) and reaps it. Never fails.
  void terminate();

 private:
  explicit ChildProcess(int pid) : pid_(pid) {}
  int pid_ = -1;
};

}  // namespace kivo_desktop::sys
