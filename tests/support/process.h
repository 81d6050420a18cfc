#pragma once
// Child processes for tests: the kivo-call driver and other programs, with pipes.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivo_test {

class Child {
 public:
  // Starts argv[0] (searched in PATH) with the current environment plus `env`.
  Child(std::vector<std::string> argv, const std::map<std::string, std::string>& env = {},
        bool pipe_stdin = true);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  void write(std::string_view text);
  void close_stdin();
  // One line of standard output without its line feed; none at the end or after the timeout.
  std::optional<std::string> read_line(
      std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits for the end; the exit code, or 128 + signal.
  int wait();
  // True when the process has ended (reaps it).
  bool ended();
  void kill(int sig);

 private:
  int pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

// The kivo-call driver with a temporary HOME's variables.
class KivoCall {
 public:
  // A launcher (a program and its arguments) runs the driver when given.
  KivoCall(const std::map<std::string, std::string>& env, std::vector<std::string> options = {},
           std::vector<std::string> program_args = {}, std::vector<std::string> launcher = {});
  // Sends one line and returns the driver's answer line, parsed.
  nlohmann::json call(const nlohmann::json& line);
  // {"cmd": name, "args": args}
  nlohmann::json cmd(std::string_view name, const nlohmann::json& args = nlohmann::json::object());
  // Sends a line that has no answer (wait_ms).
  void send(const nlohmann::json& line);
  // Ends the input and waits for the driver's exit code.
  int finish();
  Child& child() { return child_; }

 private:
  Child child_;
};

// Polls pred until it holds or the timeout passes.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
              std::chrono::milliseconds step = std::chrono::milliseconds(20));

}  // namespace kivo_test
