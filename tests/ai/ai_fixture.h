#pragma once
// A headless app over one temporary HOME per test program, and AI folders built on disk.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "framework/headless/headless.h"
#include "support/temp_home.h"

namespace kivo_test {

// GLib reads the XDG variables once per process, so every test of a program shares one HOME;
// each test starts with an empty data folder.
class AiFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;

  static const TempHome& home();
  std::filesystem::path data() const { return home().data_home(); }
  std::filesystem::path scratch() const { return home().root() / "scratch"; }

  std::unique_ptr<kivo_desktop::framework::HeadlessApp> make_app(
      const std::string& identifier = "com.tarvex.kivoreview",
      std::map<std::string, std::string> options = {},
      std::optional<std::string> product = std::string("Kivo Review"));
};

struct AiFolderSpec {
  bool model = true;
  bool mmproj = false;
  bool exe_in_root = true;
  std::string engine_ok = {};    // content of engine.ok; none when empty
  std::string engine_folder = {};  // a folder holding the server program; none when empty
};

// Writes an AI folder; its server program is the stand-in server of tests/ai/standin.
void make_ai_folder(const std::filesystem::path& folder, const AiFolderSpec& spec);
// Tells the stand-in beside it how to behave (standin.json).
void configure_standin(const std::filesystem::path& exe, const nlohmann::json& config);

// What one start of the stand-in recorded.
// NOLINTNEXTLINE(bugprone-exception-escape): moving its json value does not throw
struct StandinStart {
  int pid = 0;
  nlohmann::json record;  // argv, cwd, key, llama_vars, ngl
};
// Every start of the stand-in at exe, oldest first.
std::vector<StandinStart> standin_starts(const std::filesystem::path& exe);
// Whether a process of that id still exists (a zombie counts as existing).
bool process_exists(int pid);
// Whether the process has ended, all its threads too, and waits to be reaped.
bool is_zombie(int pid);

}  // namespace kivo_test
