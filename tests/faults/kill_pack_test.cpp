// A kill before each step of the AI pack download and its unpacking, each followed by a fresh
// start: the download resumes from what was kept and ends with every file's right content.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "aiget/archives.h"
#include "aiget/pack_server.h"
#include "faults/fault_run.h"

namespace kivo_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr char identifier[] = "com.tarvex.kivoreview";
constexpr char old_engine[] = "e-0123456789ab";

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < n; ++i) hex += {digits[md[i] >> 4], digits[md[i] & 0xF]};
  return hex;
}

struct Item {
  std::string route, name, bytes;
};

class PackKilled : public testing::Test, public KilledOperation {
 protected:
  PackKilled() {
    for (const auto& item : items) {
      Route r;
      r.body = item.bytes;
      r.piece = 16384;
      server.set(item.route, r);
    }
    json files = json::array();
    for (std::size_t i = 1; i < items.size(); ++i)
      files.push_back({{"as", items[i].name}, {"url", server.url(items[i].route)},
                       {"sha256", sha256_hex(items[i].bytes)}, {"size", items[i].bytes.size()}});
    json m = {{"pack", "1"},
              {"mirror", server.url("/mirror")},
              {"engine", {{"url", server.url("/engine")}, {"sha256", sha256_hex(engine())}, {"size", engine().size()}}},
              {"files", files}};
    write_file(manifest, m.dump());
  }

  TempHome scratch;
  PackServer server;
  fs::path manifest = scratch.root() / "pack.json";
  const std::vector<Item> items = {
      {"/engine", "engine.zip",
       archive_bytes(ArchiveKind::zip, {{"llama/llama-server", "#!/bin/sh\n" + std::string(30'000, '#')},
                                        {"llama/libggml.so.0.1", payload(20'000, 3)},
                                        {"llama/libggml.so.0", "libggml.so.0.1", ArchiveEntry::Type::link}})},
      {"/model", "model.gguf", payload(100'000, 1)},
      {"/mmproj", "mmproj.gguf", payload(40'000, 2)}};
  const std::string& engine() const { return items[0].bytes; }
  std::string engine_name() const { return "e-" + sha256_hex(engine()).substr(0, 12); }

  static fs::path ai(const TempHome& home) { return home.data_home() / identifier / "ai"; }
  std::vector<std::string> options() const {
    return {"--identifier", identifier, "--pack-manifest", manifest.string(), "--pack-tick-ms", "1",
            "--pack-stall-seconds", "5"};
  }

  // An engine of an earlier pack is in place; the models are not.
  void prepare(TempHome& home) override {
    write_file(ai(home) / old_engine / "llama-server", "#!/bin/sh\n");
    write_file(ai(home) / "engine.ok", old_engine);
  }
  std::unique_ptr<FaultRun> start(TempHome& home, long kill_at) override {
    return std::make_unique<FaultRun>(home, kill_at, options());
  }
  // Starts the download and follows it to its end.
  static bool download(const std::function<json(const json&)>& call) {
    auto state = [&](const char* action) {
      auto answer = call({{"cmd", "kivo_ai_get"}, {"args", {{"action", action}}}});
      return answer["kind"] == "json" ? answer["body"]["state"].get<std::string>() : "gone";
    };
    if (state("start") == "gone") return false;
    std::string last;
    wait_for([&] { return (last = state("")) != "getting"; }, 60s, 5ms);
    EXPECT_TRUE(last == "ready" || last == "gone") << last;
    return last == "ready";
  }
  void operate(TempHome&, FaultRun& run) override {
    run.arm();
    download([&](const json& line) { return run.call(line); });
  }

  void check(TempHome& home, const KillPoint&) override {
    auto folder = ai(home);
    auto marker = read_file(folder / "engine.ok");
    EXPECT_TRUE(marker == old_engine || marker == engine_name()) << "engine.ok holds '" << marker << "'";
    std::map<std::string, std::uint64_t> kept;
    for (const auto& item : items) {
      if (item.name != "engine.zip" && fs::exists(folder / item.name)) {
        EXPECT_EQ(read_file(folder / item.name), item.bytes) << item.name;
      }
      auto part = folder / (item.name + ".part");
      if (!fs::exists(part)) continue;
      kept[item.route] = fs::file_size(part);
      EXPECT_EQ(read_file(part), item.bytes.substr(0, kept[item.route])) << part;
    }

    std::map<std::string, std::size_t> seen;
    for (const auto& item : items) seen[item.route] = server.requests("GET", item.route).size();
    KivoCall again(home.env(), options());
    ASSERT_TRUE(download([&](const json& line) { return again.call(line); }));
    for (const auto& item : items) {
      auto gets = server.requests("GET", item.route);
      auto held = kept.find(item.route);
      if (held == kept.end() || held->second == item.bytes.size() || gets.size() == seen[item.route]) continue;
      EXPECT_EQ(gets[seen[item.route]].range, held->second ? "bytes=" + std::to_string(held->second) + "-" : "")
          << item.route << " did not resume from what was kept";
    }
    EXPECT_EQ(read_file(folder / "engine.ok"), engine_name());
    EXPECT_EQ(read_file(folder / engine_name() / "llama-server"), "#!/bin/sh\n" + std::string(30'000, '#'));
    EXPECT_EQ(read_file(folder / engine_name() / "libggml.so.0"), payload(20'000, 3));
    for (const auto& item : items) {
      if (item.name != "engine.zip") {
        EXPECT_EQ(read_file(folder / item.name), item.bytes) << item.name;
      }
      EXPECT_FALSE(fs::exists(folder / (item.name + ".part"))) << item.name << ".part stays behind";
    }
  }
};

TEST_F(PackKilled, KilledAtEachStep) { EXPECT_GE(kill_at_each_step(*this), 20); }

}  // namespace
}  // namespace kivo_test
