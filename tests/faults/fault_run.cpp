/*
 * Runs the driver under the kill-at-step runner and repeats an operation with a kill before each
 * of its steps. A FaultRun builds the runner's command line and wraps the driver in a KivoCall. It
 * relays lines until the driver stops answering, then on finish reads the step log the runner
 * wrote and turns the exit code into a kill point. each_step makes a fresh TempHome for each kill
 * position k and calls prepare, start, operate, finish and check in that order, stopping when a
 * run is no longer killed.
 */
#include "faults/fault_run.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

namespace kivo_test {

namespace {

// kill-at-step exits with 125 when the system refuses the tracing, and finish reports that as step
// -1.
constexpr int tracing_refused = 125;
// More steps than any of the tests' operations makes: a program that never ends writing.
constexpr long most_points = 1000;

std::vector<std::string> launcher(const TempHome& home, const std::filesystem::path& log,
                                  long kill_at) {
  return {KILL_AT_STEP_PATH, "--watch",   home.root().string(),   "--log",
          log.string(),      "--kill-at", std::to_string(kill_at)};
}

std::map<std::string, std::string> with(std::map<std::string, std::string> env,
                                        const std::map<std::string, std::string>& extra) {
  // Keys in extra replace the same keys in env.
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

}  // namespace

// The step log sits beside the home and is named after it, so it stays outside the watched folder.
FaultRun::FaultRun(const TempHome& home, long kill_at, std::vector<std::string> options,
                   std::vector<std::string> program_args,
                   const std::map<std::string, std::string>& extra_env)
    : log_(home.root().parent_path() / (home.root().filename().string() + ".steps")),
      kill_at_(kill_at) {
  // A write to a killed driver's input must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  driver_ = std::make_unique<KivoCall>(with(home.env(), extra_env), std::move(options),
                                       std::move(program_args), launcher(home, log_, kill_at));
}

nlohmann::json FaultRun::call(const nlohmann::json& line) {
  // Once a call got no answer, no further line is sent to the driver.
  if (gone_) return {{"kind", "no answer"}};
  auto answer = driver_->call(line);
  gone_ = answer["kind"] == "no answer";
  return answer;
}

nlohmann::json FaultRun::cmd(std::string_view name, const nlohmann::json& args) {
  return call({{"cmd", name}, {"args", args}});
}

void FaultRun::arm() {
  // An answer shows the driver runs, so the runner before it already listens for the signal.
  if (call({{"seen", true}})["kind"] != "seen") return;
  ::kill(driver_->child().pid(), SIGUSR1);
}

std::optional<KillPoint> FaultRun::finish() {
  int code = driver_->finish();
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) steps_.push_back(line);
  in.close();
  std::filesystem::remove(log_);
  if (code == tracing_refused) return KillPoint{-1, "tracing refused"};
  if (code != 128 + SIGKILL) return std::nullopt;
  // The runner logs a step before killing at it, so the last line is the step that never ran: with
  // kill_at 3 it is the line starting with 3.
  return KillPoint{kill_at_, steps_.empty() ? "" : steps_.back()};
}

namespace {

long each_step(KilledOperation& op) {
  for (long k = 1; k <= most_points; ++k) {
    TempHome home;
    op.prepare(home);
    auto run = op.start(home, k);
    op.operate(home, *run);
    auto point = run->finish();
    if (point && point->step < 0) {
      ADD_FAILURE() << "the system refused to trace the driver (ptrace and seccomp are needed)";
      return 0;
    }
    // No kill at k means the operation made k - 1 steps: with four steps, k = 5 runs to its end
    // and 4 is returned.
    if (!point) return k - 1;
    SCOPED_TRACE("killed before step " + point->at);
    op.check(home, *point);
    // A failure at one kill point ends the search, so later kill points are not tried.
    if (testing::Test::HasFailure()) return 0;
  }
  ADD_FAILURE() << "the operation goes on writing after " << most_points << " steps";
  return 0;
}

}  // namespace

long kill_at_each_step(KilledOperation& op) {
  long points = each_step(op);
  testing::Test::RecordProperty("kill_points", static_cast<int>(points));
  std::cout << "kill points: " << points << std::endl;
  return points;
}

}  // namespace kivo_test
