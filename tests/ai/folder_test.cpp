// The AI folder: where the server program is, when a folder is complete, which folder is in use.
#include <gtest/gtest.h>

#include "ai/ai.h"
#include "ai_fixture.h"

namespace {
namespace fs = std::filesystem;
using namespace kivo_desktop;
using kivo_test::AiFolderSpec;
using kivo_test::make_ai_folder;
using kivo_test::write_file;

class AiFolder : public kivo_test::AiFixture {};

// One row: the spec that builds the folder, the program path engine_exe_path must give, and
// whether ai_installed calls the folder complete.
struct EngineCase {
  const char* what;
  AiFolderSpec spec;
  const char* expected;  // relative to the folder
  bool complete;
};

TEST_F(AiFolder, EngineExePathAndCompleteness) {
  const std::string hex = "e-0123456789ab";
  // engine.ok is trimmed of line ends and Unicode spaces. A name starting with lower-case e- and
  // free of dots and slashes points at the program inside that folder. Any other name falls back
  // to the program in the folder itself. Without a model, or without a program at the chosen path,
  // the folder is incomplete, as in the parent-step row, whose root holds no program.
  const EngineCase cases[] = {
      {"engine folder named with line end",
       {.exe_in_root = false, .engine_ok = hex + "\r\n", .engine_folder = hex},
       "e-0123456789ab/llama-server",
       true},
      {"no-break spaces trimmed",
       {.exe_in_root = false, .engine_ok = "\u00a0" + hex + "\u2003", .engine_folder = hex},
       "e-0123456789ab/llama-server",
       true},
      {"bare e- accepted",
       {.exe_in_root = false, .engine_ok = "e-", .engine_folder = "e-"},
       "e-/llama-server",
       true},
      {"capital E refused",
       {.engine_ok = "E-0123456789ab", .engine_folder = "E-0123456789ab"},
       "llama-server",
       true},
      {"dot refused", {.engine_ok = "e-01.ab", .engine_folder = "e-01.ab"}, "llama-server", true},
      {"parent step refused",
       {.exe_in_root = false, .engine_ok = "e-/../e-x", .engine_folder = "e-x"},
       "llama-server",
       false},
      {"other prefix refused",
       {.engine_ok = "x-0123456789ab", .engine_folder = "x-0123456789ab"},
       "llama-server",
       true},
      {"invalid UTF-8 refused",
       {.engine_ok = hex + "\xff", .engine_folder = hex},
       "llama-server",
       true},
      {"engine folder without program", {.engine_ok = hex}, "llama-server", true},
      {"no engine.ok, program in folder", {}, "llama-server", true},
      {"no program anywhere", {.exe_in_root = false}, "llama-server", false},
      {"no model", {.model = false}, "llama-server", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row builds its own folder, case0, case1 and so on, so no row sees another row's files.
    auto dir = scratch() / ("case" + std::to_string(n++));
    make_ai_folder(dir, c.spec);
    EXPECT_EQ(ai::engine_exe_path(dir), dir / c.expected);
    EXPECT_EQ(ai::ai_installed(dir), c.complete);
  }
}

TEST_F(AiFolder, FileTestFollowsLinksAndRefusesFolders) {
  auto dir = scratch() / "links";
  make_ai_folder(dir, {.model = false, .exe_in_root = false});
  // A folder named model.gguf must not pass as the model just because the name exists.
  fs::create_directories(dir / "model.gguf");
  write_file(scratch() / "real-server", "x");
  // The program is a link to a regular file; is_file follows the link and accepts it.
  fs::create_symlink(scratch() / "real-server", dir / "llama-server");
  EXPECT_TRUE(ai::is_file(dir / "llama-server"));
  EXPECT_FALSE(ai::ai_installed(dir)) << "model.gguf is a folder";

  fs::remove(dir / "model.gguf");
  // A link whose target is missing fails is_file, and the folder then counts as incomplete.
  fs::create_symlink(scratch() / "missing", dir / "model.gguf");
  EXPECT_FALSE(ai::is_file(dir / "model.gguf"));
  EXPECT_FALSE(ai::ai_installed(dir)) << "dangling link";
}

TEST_F(AiFolder, ReadinessAndFallBack) {
  auto app = make_app("com.tarvex.kivoreview");
  auto own = data() / "com.tarvex.kivoreview/ai";
  ASSERT_EQ(ai::own_ai_folder(*app), own);

  // Nothing anywhere: the own folder, not ready.
  EXPECT_EQ(ai::ai_folder(*app), own);
  // With no complete folder anywhere, ai_folder still names the own folder, and both flags are
  // false.
  EXPECT_EQ(
      ai::ready_json(ai::current_ai_readiness(*app).ready, ai::current_ai_readiness(*app).vision),
      R"({"ready":false,"vision":false})");

  // A projector in an incomplete folder gives no vision.
  make_ai_folder(own, {.model = false, .mmproj = true});
  // The projector alone is not enough: vision is only reported for a ready folder.
  auto r = ai::current_ai_readiness(*app);
  EXPECT_FALSE(r.ready);
  EXPECT_FALSE(r.vision);

  // Two other complete editions: the first in table order wins, here the PDF one.
  make_ai_folder(data() / "com.tarvex.kivovimra/ai", {.mmproj = true});
  make_ai_folder(data() / "com.tarvex.kivopdf/ai", {});
  EXPECT_EQ(ai::ai_folder(*app), data() / "com.tarvex.kivopdf/ai");
  r = ai::current_ai_readiness(*app);
  EXPECT_TRUE(r.ready);
  // The chosen PDF folder has no projector, so vision is false although the other edition's
  // complete folder has one.
  EXPECT_FALSE(r.vision);

  // A complete own folder comes first.
  make_ai_folder(own, {.mmproj = true});
  // A complete own folder is chosen ahead of every edition folder.
  EXPECT_EQ(ai::ai_folder(*app), own);
  r = ai::current_ai_readiness(*app);
  EXPECT_EQ(ai::ready_json(r.ready, r.vision), R"({"ready":true,"vision":true})");

  // Another identifier falls back to the editions' folders too.
  auto other = make_app("org.example.other");
  // The unlisted identifier gets the PDF folder even though the own folder created above is
  // complete, so that folder does not come before the PDF one in the fall-back order.
  EXPECT_EQ(ai::ai_folder(*other), data() / "com.tarvex.kivopdf/ai");
}

}  // namespace
