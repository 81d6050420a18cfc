#include "ai_fixture.h"

#include "framework/app.h"

namespace kivo_test {
namespace fs = std::filesystem;

const TempHome& AiFixture::home() {
  static TempHome h;
  return h;
}

void AiFixture::SetUpTestSuite() { home().apply_to_this_process(); }

void AiFixture::SetUp() {
  for (const auto& dir : {data(), scratch()}) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
}

std::unique_ptr<kivo_desktop::framework::HeadlessApp> AiFixture::make_app(
    const std::string& identifier, std::map<std::string, std::string> options,
    std::optional<std::string> product) {
  kivo_desktop::framework::Builder builder;
  builder.test_options = std::move(options);
  kivo_desktop::framework::AppContext ctx;
  ctx.config.identifier = identifier;
  ctx.config.product_name = std::move(product);
  return std::make_unique<kivo_desktop::framework::HeadlessApp>(std::move(builder), std::move(ctx));
}

void make_ai_folder(const fs::path& folder, const AiFolderSpec& spec) {
  fs::create_directories(folder);
  auto exe = [](const fs::path& p) {
    write_file(p, "#!/bin/sh\nexit 1\n");
    fs::permissions(p, fs::perms::owner_all);
  };
  if (spec.model) write_file(folder / "model.gguf", "GGUF model");
  if (spec.mmproj) write_file(folder / "mmproj.gguf", "GGUF projector");
  if (spec.exe_in_root) exe(folder / "llama-server");
  if (!spec.engine_ok.empty()) write_file(folder / "engine.ok", spec.engine_ok);
  if (!spec.engine_folder.empty()) exe(folder / spec.engine_folder / "llama-server");
}

}  // namespace kivo_test
