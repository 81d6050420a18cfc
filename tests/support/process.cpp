/*
 * Starts test child processes connected by pipes, and wraps the driver on top of them. Child forks
 * and execs argv with a merged environment, keeping the writing end of the child's stdin and the
 * reading end of its stdout. read_line buffers that output and splits it at line feeds under a
 * deadline. Once the process is reaped, its status is cached in status_, so wait, ended, kill and
 * the destructor neither reap twice nor signal a reaped pid. KivoCall builds the driver's command
 * line, optionally behind a launcher, and exchanges one JSON line per call.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace kivo_test {

Child::Child(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
             bool pipe_stdin) {
  int in[2], out[2];
  // O_CLOEXEC keeps the original pipe ends from passing into the exec'd program. The copies made
  // by dup2 onto 0 and 1 do not carry the flag, so they survive exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  std::map<std::string, std::string> vars;
  // The current environment goes into a map first, so each entry of env replaces a variable of the
  // same name instead of adding a duplicate.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> envs;
  envs.reserve(vars.size());
  for (const auto& [k, v] : vars) envs.push_back(k + "=" + v);

  pid_ = ::fork();
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    // A test that ignores SIGPIPE (to outlive a killed child) hands the usual one on.
    ::signal(SIGPIPE, SIG_DFL);
    // Without pipe_stdin, the child reads from /dev/null and sees end of input at once.
    if (pipe_stdin) {
      ::dup2(in[0], 0);
    } else {
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
    }
    ::dup2(out[1], 1);
    // execvpe needs null-terminated arrays of char*, which here point into argv and envs. If exec
    // fails, the child exits with 127, and wait reports that code.
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : envs) e.push_back(s.data());
    e.push_back(nullptr);
    ::execvpe(a[0], a.data(), e.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The parent has closed the child's ends, so the read end reports end of file once the child and
  // its descendants close stdout.
  in_ = in[1];
  out_ = out[0];
  // When there is no stdin pipe, the writing end is closed at once and never used.
  if (!pipe_stdin) close_stdin();
}

// A child still running at destruction is killed and reaped, so no zombie is left behind.
Child::~Child() {
  close_stdin();
  if (out_ >= 0) ::close(out_);
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

// A pipe write may accept only part of the text, so the loop writes again. An error or a zero-byte
// write stops the loop, and the rest is not sent.
void Child::write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(in_, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void Child::close_stdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

// Lines already in buffer_ are returned before any further read. For example, one read of "a\nb\n"
// serves "a" and then "b" without polling again.
std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A poll timeout or an interrupted poll loops back, and the deadline check above ends the
    // wait.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    ssize_t n = ::read(out_, buf, sizeof buf);
    // End of file or a read error returns no line, even when a partial line is still in buffer_.
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

int Child::wait() {
  if (!status_) {
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    // A normal exit gives its code, and a signal gives 128 plus its number. For example, SIGKILL
    // (9) gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  return *status_;
}

bool Child::ended() {
  if (status_) return true;
  int st = 0;
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  }
  return false;
}

void Child::kill(int sig) {
  if (!status_) ::kill(pid_, sig);
}

namespace {
// The launcher's words come first, then the driver path, its options, "--" and the program's
// arguments. With no launcher, the driver path is the first word and is searched in PATH.
std::vector<std::string> driver_argv(std::vector<std::string> options,
                                     std::vector<std::string> args, std::vector<std::string> argv) {
  argv.emplace_back(KIVO_CALL_PATH);
  argv.insert(argv.end(), options.begin(), options.end());
  argv.emplace_back("--");
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}
}  // namespace

KivoCall::KivoCall(const std::map<std::string, std::string>& env, std::vector<std::string> options,
                   std::vector<std::string> program_args, std::vector<std::string> launcher)
    : child_(driver_argv(std::move(options), std::move(program_args), std::move(launcher)), env) {}

nlohmann::json KivoCall::call(const nlohmann::json& line) {
  send(line);
  // The wait here is five minutes, longer than Child's 60-second default.
  auto answer = child_.read_line(std::chrono::minutes(5));
  if (!answer) return nlohmann::json{{"kind", "no answer"}};
  return nlohmann::json::parse(*answer);
}

nlohmann::json KivoCall::cmd(std::string_view name, const nlohmann::json& args) {
  return call({{"cmd", name}, {"args", args}});
}

void KivoCall::send(const nlohmann::json& line) { child_.write(line.dump() + "\n"); }

int KivoCall::finish() {
  child_.close_stdin();
  return child_.wait();
}

// pred is checked before the first sleep, so a condition that already holds returns true at once.
// The deadline is checked only after a false result.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
              std::chrono::milliseconds step) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace kivo_test
