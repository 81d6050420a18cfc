// Through the kivo-call driver: the commands over the dispatcher.
#include <gtest/gtest.h>

#include "ai_fixture.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace {
namespace fs = std::filesystem;
using kivo_test::KivoCall;
using kivo_test::TempHome;

TEST(AiDriver, CommandsAnswerThroughTheDispatcher) {
  TempHome home;
  auto source = home.root() / "stick/ai";
  kivo_test::make_ai_folder(source, {.mmproj = true});
  // The picker answers with the parent of the ai folder, so kivo_ai_add has to find the ai folder
  // inside what was picked.
  KivoCall kc(home.env(), {"--identifier", "com.tarvex.kivoreview", "--pick-folder",
                           source.parent_path().string()});
  // Before the add nothing is installed for this identifier, so both flags are false. A JSON
  // object sent to kivo_ai is refused because that command takes raw bytes.
  EXPECT_EQ(kc.cmd("kivo_ai_ready"),
            nlohmann::json::parse(R"({"kind":"json","body":{"ready":false,"vision":false}})"));
  EXPECT_EQ(kc.call({{"cmd", "kivo_ai"}, {"args", {{"x", 1}}}}),
            nlohmann::json::parse(R"({"kind":"error","body":"raw body expected"})"));
  EXPECT_EQ(kc.cmd("kivo_ai_add"),
            nlohmann::json::parse(R"({"kind":"json","body":{"ready":true,"vision":true}})"));
  EXPECT_EQ(kc.cmd("kivo_ai_ready"),
            nlohmann::json::parse(R"({"kind":"json","body":{"ready":true,"vision":true}})"));
  // The add copied the model into the data home under this identifier.
  EXPECT_TRUE(fs::is_regular_file(home.data_home() / "com.tarvex.kivoreview/ai/model.gguf"));
  EXPECT_EQ(kc.finish(), 0);
}

}  // namespace
