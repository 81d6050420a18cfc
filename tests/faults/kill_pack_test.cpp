// A kill before each step of the AI pack download and its unpacking, each followed by a fresh
// start: the download resumes from what was kept and ends with every file's right content.
#include <gtest/gtest.h>

#include "faults/fault_run.h"
#include "faults/pack_setup.h"

namespace kivo_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char old_engine[] = "e-0123456789ab";

class PackKilled : public testing::Test, public KilledOperation {
 protected:
  PackSetup pack;

  // An engine of an earlier pack is in place; the models are not.
  void prepare(TempHome& home) override {
    write_file(PackSetup::ai_folder(home) / old_engine / "llama-server", "#!/bin/sh\n");
    write_file(PackSetup::ai_folder(home) / "engine.ok", old_engine);
  }
  std::unique_ptr<FaultRun> start(TempHome& home, long kill_at) override {
    return std::make_unique<FaultRun>(home, kill_at, pack.options());
  }
  void operate(TempHome&, FaultRun& run) override {
    run.arm();
    auto last = PackSetup::download([&](const json& line) { return run.call(line); });
    EXPECT_TRUE(last["state"] == "ready" || last["state"] == "gone") << last;
  }

  void check(TempHome& home, const KillPoint&) override {
    auto folder = PackSetup::ai_folder(home);
    auto marker = read_file(folder / "engine.ok");
    EXPECT_TRUE(marker == old_engine || marker == pack.engine_name()) << "engine.ok holds '" << marker << "'";
    std::map<std::string, std::uint64_t> kept;
    for (const auto& item : pack.items()) {
      if (item.name != "engine.zip" && fs::exists(folder / item.name)) {
        EXPECT_EQ(read_file(folder / item.name), item.bytes) << item.name;
      }
      auto part = folder / (item.name + ".part");
      if (!fs::exists(part)) continue;
      kept[item.route] = fs::file_size(part);
      EXPECT_EQ(read_file(part), item.bytes.substr(0, kept[item.route])) << part;
    }

    std::map<std::string, std::size_t> seen;
    for (const auto& item : pack.items()) seen[item.route] = pack.server.requests("GET", item.route).size();
    KivoCall again(home.env(), pack.options());
    ASSERT_EQ(PackSetup::download([&](const json& line) { return again.call(line); })["state"], "ready");
    for (const auto& item : pack.items()) {
      auto gets = pack.server.requests("GET", item.route);
      auto held = kept.find(item.route);
      if (held == kept.end() || held->second == item.bytes.size() || gets.size() == seen[item.route]) continue;
      EXPECT_EQ(gets[seen[item.route]].range, held->second ? "bytes=" + std::to_string(held->second) + "-" : "")
          << item.route << " did not resume from what was kept";
    }
    pack.expect_complete(folder);
  }
};

TEST_F(PackKilled, KilledAtEachStep) { EXPECT_GE(kill_at_each_step(*this), 20); }

}  // namespace
}  // namespace kivo_test
