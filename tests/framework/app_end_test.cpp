// The application's end: the stop signal wakes every long wait on the pool, and each task
// has finished before the states go.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "framework/headless/headless.h"
#include "support/process.h"

namespace kivo_desktop::framework {
namespace {

using namespace std::chrono_literals;

// Flags shared between the spawned task and Probe's destructor; the shared_ptr keeps them alive
// after the app and the task are gone.
struct Record {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> finished_before_states_went{false};
};

// A managed state that notes, as it goes, whether the task had finished.
struct Probe {
  explicit Probe(std::shared_ptr<Record> r) : record(std::move(r)) {}
  // Runs when the app destroys its managed states, so it captures whether the task had already
  // finished at that moment.
  ~Probe() { record->finished_before_states_went = record->finished.load(); }
  std::shared_ptr<Record> record;
};

struct LongWait {
  const char* name;
  std::function<void(App&)> wait;
};

// Each case blocks a pool task in a wait that would not return on its own (an hour, a main-loop
// call nobody takes, an open question box); destroying the app must wake it and let it finish
// before Probe is destroyed.
TEST(AppEnd, LongWaitsOnThePoolEndBeforeTheStatesGo) {
  const LongWait cases[] = {
      {"sleep", [](App& app) { EXPECT_FALSE(app.sleep_for(std::chrono::hours(1))); }},
      {"main-loop call that the loop never takes", [](App& app) { app.run_on_main([] {}); }},
      {"held question box",
       [](App& app) {
         EXPECT_FALSE(app.dialogs().ask("Title", "Text", MessageLevel::info, "Yes", "No"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_shared<Record>();
    Builder builder;
    // With the answer option set to hold, the question box in the third case stays open, so ask
    // can only return when the app ends.
    builder.test_options = {{"answer", "hold"}};
    builder.manage<Probe>(record);
    auto app = std::make_unique<HeadlessApp>(std::move(builder), AppContext{});
    app->spawn([&app = *app, record, wait = c.wait] {
      record->started = true;
      wait(app);
      record->finished = true;
    });
    // The wait must have begun before the app goes, or the check below would not involve waking a
    // wait at all.
    ASSERT_TRUE(kivo_test::wait_for([&] { return record->started.load(); }, 30s));
    app.reset();
    EXPECT_TRUE(record->finished_before_states_went);
  }
}

TEST(AppEnd, NoTaskRunsAfterTheEnd) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    Builder builder;
    HeadlessApp app(std::move(builder), AppContext{});
    // After end, spawn must drop the task: leaving the scope destroys the app without the lambda
    // ever running.
    app.end();
    app.spawn([ran] { *ran = true; });
  }
  EXPECT_FALSE(*ran);
}

}  // namespace
}  // namespace kivo_desktop::framework
