#pragma once
// A headless app over one temporary HOME per test program, and AI folders built on disk.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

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

// Writes an AI folder; the server program is a small executable script.
void make_ai_folder(const std::filesystem::path& folder, const AiFolderSpec& spec);

}  // namespace kivo_test
