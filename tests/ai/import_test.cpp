// Importing an AI folder the user picks (the headless picker answers from the test options).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "ai/ai.h"
#include "ai/engine.h"
#include "ai/local_ai.h"
#include "ai_fixture.h"

namespace {
namespace fs = std::filesystem;
using namespace kivo_desktop;
using kivo_test::make_ai_folder;
using kivo_test::read_file;
using kivo_test::write_file;

class AiImport : public kivo_test::AiFixture {
 protected:
  fs::path own() const { return data() / "com.tarvex.kivoreview/ai"; }

  // Runs kivo_ai_add as the dispatcher's task would: the error text, or the JSON answer.
  std::string add(framework::App& app) {
    framework::CommandCall call;
    call.name = "kivo_ai_add";
    call.app = &app;
    std::string out;
    call.reply = framework::ReplyChannel([&](const framework::CommandReply& r) { out = r.text; });
    ai::kivo_ai_add(std::move(call));
    return out;
  }

  // Starts a server from the own folder and hands it to the app, as a chat request would.
  int hold_server(framework::App& app) {
    auto started = ai::start_local_ai(own(), own() / "llama-server", "0", std::chrono::seconds(20));
    if (!started) return 0;
    int pid = started->child.pid();
    auto& state = app.state<ai::Ai>();
    std::lock_guard lock(state.lock);
    state.engine = std::make_unique<ai::EngineProcess>(std::move(*started));
    return pid;
  }
};

TEST_F(AiImport, ParentFolderPickedCopiesOnlyPlainFiles) {
  auto source = scratch() / "usb/ai";
  make_ai_folder(source, {.mmproj = true});
  write_file(source / "paused", "");
  write_file(source / "notes/readme.txt", "subfolder");
  fs::create_symlink(source / "model.gguf", source / "link.gguf");
  // The own folder already holds an older model and a file the source lacks.
  make_ai_folder(own(), {});
  write_file(own() / "model.gguf", "old");
  // The held server runs from the own folder; remove its program once it runs.
  write_file(own() / "keep.txt", "mine");
  int pid = 0;
  auto app = make_app("com.tarvex.kivoreview", {{"pick-folder", (scratch() / "usb").string()}});
  pid = hold_server(*app);
  ASSERT_GT(pid, 0);
  fs::remove(own() / "llama-server");

  EXPECT_EQ(add(*app), R"({"ready":true,"vision":true})");
  auto shown = app->headless_dialogs().shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, "pick_folder");
  EXPECT_EQ(shown[0].title, "Kivo Review \u00b7 ai");

  EXPECT_EQ(read_file(own() / "model.gguf"), "GGUF model");
  EXPECT_TRUE(fs::is_regular_file(own() / "mmproj.gguf"));
  EXPECT_NE(fs::status(own() / "llama-server").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_TRUE(fs::is_regular_file(own() / "paused"));
  EXPECT_EQ(read_file(own() / "keep.txt"), "mine");
  EXPECT_FALSE(fs::exists(own() / "notes"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(own() / "link.gguf")));
  // The running server was stopped before its files were replaced.
  EXPECT_FALSE(kivo_test::process_exists(pid));
  EXPECT_EQ(app->state<ai::Ai>().engine, nullptr);
}

// What the own folder holds under a copied name is replaced, never written into: a link to a
// model shared with another program keeps its target, and so does a hard link. Only regular
// files are copied: a pipe in the picked folder is left out.
TEST_F(AiImport, EntriesAreReplacedAndOnlyRegularFilesCopied) {
  enum class Setup { own_model_link, own_model_hard_link, pipe_in_source };
  const struct {
    const char* what;
    Setup setup;
  } cases[] = {
      {"own model is a link", Setup::own_model_link},
      {"own model is a hard link", Setup::own_model_hard_link},
      {"pipe in the picked folder", Setup::pipe_in_source},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(own());
    fs::remove_all(scratch());
    auto source = scratch() / "usb";
    make_ai_folder(source, {});
    auto shared = scratch() / "other-tool" / "model.gguf";
    write_file(shared, "shared model");
    make_ai_folder(own(), {.model = false});
    switch (c.setup) {
      case Setup::own_model_link: fs::create_symlink(shared, own() / "model.gguf"); break;
      case Setup::own_model_hard_link: fs::create_hard_link(shared, own() / "model.gguf"); break;
      case Setup::pipe_in_source:
        write_file(own() / "model.gguf", "older model");
        ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0);
        break;
    }
    auto app = make_app("com.tarvex.kivoreview", {{"pick-folder", source.string()}});
    int pid = hold_server(*app);
    ASSERT_GT(pid, 0);

    EXPECT_EQ(add(*app), R"({"ready":true,"vision":false})");
    EXPECT_EQ(read_file(shared), "shared model");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(own() / "model.gguf")));
    EXPECT_EQ(read_file(own() / "model.gguf"), "GGUF model");
    EXPECT_EQ(fs::status(own() / "llama-server").permissions(), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(fs::symlink_status(own() / "pipe")));
    EXPECT_FALSE(kivo_test::process_exists(pid));
    for (const auto& e : fs::directory_iterator(own()))
      EXPECT_FALSE(e.path().filename().string().starts_with("model.gguf."))
          << "temporary left: " << e.path();
  }
}

TEST_F(AiImport, FolderWithModelIsTakenItselfAndEngineFolderIsNotCopied) {
  auto source = scratch() / "pack";
  make_ai_folder(
      source,
      {.exe_in_root = false, .engine_ok = "e-0123456789ab", .engine_folder = "e-0123456789ab"});
  auto app = make_app("com.tarvex.kivoreview", {{"pick-folder", source.string()}}, std::nullopt);
  // The copy is flat: the engine folder stays behind, so the own folder is not complete.
  EXPECT_EQ(add(*app), R"({"ready":false,"vision":false})");
  EXPECT_EQ(app->headless_dialogs().shown().at(0).title, "Kivo \u00b7 ai");
  EXPECT_EQ(read_file(own() / "engine.ok"), "e-0123456789ab");
  EXPECT_FALSE(fs::exists(own() / "e-0123456789ab"));
}

TEST_F(AiImport, RefusedOrCancelledLeavesEverythingAlone) {
  make_ai_folder(own(), {});
  auto incomplete = scratch() / "half";
  make_ai_folder(incomplete / "ai", {.exe_in_root = false});
  write_file(incomplete / "llama-server", "a program beside no model");

  struct Case {
    const char* what;
    std::map<std::string, std::string> options;
    std::string answer;
  };
  const Case cases[] = {
      {"incomplete folder", {{"pick-folder", incomplete.string()}}, "not the ai folder"},
      {"cancelled", {}, R"({"ready":true,"vision":false})"},
      {"not a local path", {{"pick-folder", "relative/ai"}}, R"({"ready":true,"vision":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto app = make_app("com.tarvex.kivoreview", c.options);
    int pid = hold_server(*app);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(add(*app), c.answer);
    EXPECT_TRUE(kivo_test::process_exists(pid)) << "the running server keeps running";
    EXPECT_NE(app->state<ai::Ai>().engine, nullptr);
    EXPECT_FALSE(fs::exists(own() / "ai"));
  }
}

TEST_F(AiImport, PickingTheOwnFolderKeepsItsFiles) {
  make_ai_folder(own(), {.mmproj = true});
  auto app = make_app("com.tarvex.kivoreview", {{"pick-folder", own().parent_path().string()}});
  EXPECT_EQ(add(*app), R"({"ready":true,"vision":true})");
  EXPECT_EQ(read_file(own() / "model.gguf"), "GGUF model");
}

TEST_F(AiImport, NoOwnFolderShowsNoPicker) {
  auto app = make_app("", {{"pick-folder", scratch().string()}});
  EXPECT_EQ(add(*app), "no folder");
  EXPECT_TRUE(app->headless_dialogs().shown().empty());
}

TEST_F(AiImport, CopyFailureGivesTheSystemText) {
  auto source = scratch() / "src";
  make_ai_folder(source, {});
  // A folder where the model should go cannot be replaced by a file.
  fs::create_directories(own() / "model.gguf");
  auto app = make_app("com.tarvex.kivoreview", {{"pick-folder", source.string()}});
  EXPECT_TRUE(std::regex_match(add(*app), std::regex(".+ \\(os error [0-9]+\\)")));
}

}  // namespace
