#pragma once
// Starting programs. A child owns nothing of ours: null standard streams, no inherited
// descriptors, default signal handling. An owned child has no life beyond ours; a detached one
// runs in a session of its own and outlives us.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"

namespace kivo_desktop::sys {

struct SpawnSpec {
  std::filesystem::path program{};
  std::vector<std::string> args{};  // without the program itself
  std::filesystem::path working_dir{};
  // The inherited environment without the variables whose names start with one of these...
  std::vector<std::string> drop_env_prefixes{};
  // ...and with these set.
  std::map<std::string, std::string> set_env{};
  // Not ours: a session of its own and no parent-death signal; it is never killed, and a
  // helper thread reaps it when it ends.
  bool detached = false;
};

// A running child; dropping it terminates and reaps the process. The system kills the child
// when this process ends in any way, a crash or SIGKILL included. A detached child's object
// only tells its id: it reports the process as ended, and dropping it leaves it running.
class ChildProcess {
 public:
  // Starts the program and returns once the system has executed it; the error is the
  // system's text (nothing is left running then).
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
  ChildProcess(int pid, bool owned) : pid_(pid), owned_(owned) {}
  int pid_ = -1;
  bool owned_ = true;
};

}  // namespace kivo_desktop::sys
