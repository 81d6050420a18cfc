#include "ai_fixture.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "ai/ai.h"
#include "framework/app.h"

namespace kivo_test {
namespace fs = std::filesystem;

// Created on first use and kept until the program ends, so every suite sees the same HOME.
const TempHome& AiFixture::home() {
  static TempHome h;
  return h;
}

void AiFixture::SetUpTestSuite() { home().apply_to_this_process(); }

void AiFixture::SetUp() {
  // Each test starts with empty data and scratch folders, wiped and recreated.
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
  builder.manage<kivo_desktop::ai::Ai>();
  kivo_desktop::framework::AppContext ctx;
  ctx.config.identifier = identifier;
  ctx.config.product_name = std::move(product);
  return std::make_unique<kivo_desktop::framework::HeadlessApp>(std::move(builder), std::move(ctx));
}

void make_ai_folder(const fs::path& folder, const AiFolderSpec& spec) {
  fs::create_directories(folder);
  // overwrite_existing lets a folder be rebuilt; owner_all makes the copy executable.
  auto exe = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    fs::copy_file(KIVO_SOURCE_DIR "/tests/ai/standin/llama-server", p,
                  fs::copy_options::overwrite_existing);
    fs::permissions(p, fs::perms::owner_all);
  };
  if (spec.model) write_file(folder / "model.gguf", "GGUF model");
  if (spec.mmproj) write_file(folder / "mmproj.gguf", "GGUF projector");
  if (spec.exe_in_root) exe(folder / "llama-server");
  if (!spec.engine_ok.empty()) write_file(folder / "engine.ok", spec.engine_ok);
  if (!spec.engine_folder.empty()) exe(folder / spec.engine_folder / "llama-server");
}

void configure_standin(const fs::path& exe, const nlohmann::json& config) {
  write_file(exe.parent_path() / "standin.json", config.dump());
}

std::vector<StandinStart> standin_starts(const fs::path& exe) {
  std::vector<StandinStart> out;
  std::error_code ec;
  // With an error code, a missing log folder gives an empty list instead of an exception.
  for (const auto& e : fs::directory_iterator(exe.parent_path() / "standin-log", ec)) {
    if (e.path().extension() != ".json") continue;
    StandinStart s;
    // Each log file is named by the pid. Invalid JSON becomes a discarded value rather than an
    // exception.
    s.pid = std::stoi(e.path().stem().string());
    s.record = nlohmann::json::parse(read_file(e.path()), nullptr, false);
    out.push_back(std::move(s));
  }
  // Ordered by the recorded "t"; a record without it counts as 0.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.record.value("t", 0LL) < b.record.value("t", 0LL);
  });
  return out;
}

bool process_exists(int pid) {
  // A reaped process is gone; a zombie still shows in /proc.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool is_zombie(int pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  auto stat = read_file(proc + "/stat");
  // The state follows the command name in parentheses; rfind skips any ')' inside the name, and
  // the state sits two bytes after it.
  auto close = stat.rfind(')');
  if (close == std::string::npos || stat.size() <= close + 2 || stat[close + 2] != 'Z')
    return false;
  // The first thread shows as a zombie while the others still exit (and hold the descriptors);
  // the process can be reaped once it is the only one left.
  std::error_code ec;
  auto threads =
      std::distance(fs::directory_iterator(proc + "/task", ec), fs::directory_iterator());
  return !ec && threads == 1;
}

}  // namespace kivo_test
