#pragma once
// Kills during an operation: the driver runs under kill-at-step, which kills it just before
// one file-changing step; the operation is run again with a kill before each of its steps.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/temp_home.h"

namespace kivo_test {

// Where a run was killed: before its step `step`, described by the step's log line.
struct KillPoint {
  long step = 0;
  std::string at;
};

// One run of the driver under kill-at-step, watching the whole temporary home.
class FaultRun {
 public:
  // kill_at 0: never killed.
  FaultRun(const TempHome& home, long kill_at, std::vector<std::string> options = {},
           std::vector<std::string> program_args = {},
           const std::map<std::string, std::string>& extra_env = {});

  // Sends a line; once the driver is gone every answer is {"kind": "no answer"}.
  nlohmann::json call(const nlohmann::json& line);
  nlohmann::json cmd(std::string_view name, const nlohmann::json& args = nlohmann::json::object());
  bool gone() const { return gone_; }
  // Steps count from here on.
  void arm();
  // Ends the input and waits for the driver: the kill point, none when it ran to its end.
  std::optional<KillPoint> finish();
  // The steps counted, as the log has them; complete after finish().
  const std::vector<std::string>& steps() const { return steps_; }
  KivoCall& driver() { return *driver_; }

 private:
  std::filesystem::path log_;
  long kill_at_;
  std::unique_ptr<KivoCall> driver_;
  bool gone_ = false;
  std::vector<std::string> steps_;
};

// An operation examined with a kill before each of its steps.
class KilledOperation {
 public:
  virtual ~KilledOperation() = default;
  // The state before the operation, in a fresh home.
  virtual void prepare(TempHome& home) = 0;
  // Starts the driver for one run.
  virtual std::unique_ptr<FaultRun> start(TempHome& home, long kill_at) {
    return std::make_unique<FaultRun>(home, kill_at);
  }
  // Lines before run.arm(), then the operation's lines; stops early once run.gone().
  virtual void operate(TempHome& home, FaultRun& run) = 0;
  // What a kill left on disk; then a fresh start that completes the operation.
  virtual void check(TempHome& home, const KillPoint& point) = 0;
};

// Runs the operation killed before step 1, 2, ... each time from a fresh home, until a run
// is no longer killed (it completed before that step), and stops at the first failure. The
// number of kill points tried (also printed and recorded as the test's kill_points); 0 after
// a failure.
long kill_at_each_step(KilledOperation& op);

}  // namespace kivo_test
