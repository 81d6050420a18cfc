// kivo_ai_get through the headless driver: states, counters, markers, and a download that
// survives a killed process.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>

#include "aiget/archives.h"
#include "aiget/digest.h"
#include "aiget/pack_server.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace kivo_desktop::ai {
namespace {

namespace fs = std::filesystem;
using kivo_test::payload;
using namespace std::chrono_literals;
using nlohmann::json;

// One-shot SHA-256 of the bytes in hex, as the manifest carries it; no length output is asked for
// since Sha256 has a fixed size.
std::string sha256_hex(std::string_view bytes) {
  Sha256 d{};
  EVP_Digest(bytes.data(), bytes.size(), d.data(), nullptr, EVP_sha256(), nullptr);
  return digest_hex(d);
}

// Each test gets a fresh home, a local server for the three pack files and a manifest written
// before any driver starts.
class AiGet : public testing::Test {
 protected:
  AiGet() {
    // The routes serve exactly the bytes whose digests and sizes go into the manifest, so a
    // complete fetch verifies.
    server.set("/engine", route(engine));
    server.set("/model", route(model));
    server.set("/mmproj", route(mmproj));
    write_manifest();
  }

  kivo_test::TempHome home;
  kivo_test::PackServer server;
  // The folder the driver uses for the default identifier; tests check the markers and files
  // there.
  fs::path own = home.data_home() / "com.tarvex.kivoreview" / "ai";
  fs::path manifest = home.root() / "pack.json";
  // Members are initialised in declaration order before the constructor body, so engine, model and
  // mmproj exist before manifest_total adds them and before write_manifest reads them.
  std::string engine =
      kivo_test::archive_bytes(kivo_test::ArchiveKind::tar_gz,
                               {{"llama/llama-server", "#!/bin/sh\n"}, {"llama/libggml.so", "L"}});
  std::string model = payload(600'000, 1), mmproj = payload(90'000, 2);
  // The total every report carries once the manifest is read, and the done value of a finished
  // pack.
  std::uint64_t manifest_total = engine.size() + model.size() + mmproj.size();

  static kivo_test::Route route(const std::string& body) {
    kivo_test::Route r;
    r.body = body;
    return r;
  }
  void write_manifest() {
    // The manifest holds the engine archive and two files, each with its address, digest and size,
    // plus a mirror base address.
    json m = {
        {"pack", "1"},
        {"mirror", server.url("/mirror")},
        {"engine",
         {{"url", server.url("/engine")}, {"sha256", sha256_hex(engine)}, {"size", engine.size()}}},
        {"files",
         {{{"as", "model.gguf"},
           {"url", server.url("/model")},
           {"sha256", sha256_hex(model)},
           {"size", model.size()}},
          {{"as", "mmproj.gguf"},
           {"url", server.url("/mmproj")},
           {"sha256", sha256_hex(mmproj)},
           {"size", mmproj.size()}}}}};
    kivo_test::write_file(manifest, m.dump());
  }
  // A one-millisecond tick keeps the thread's waits short in tests; the default identifier is the
  // one the pack is offered for.
  std::unique_ptr<kivo_test::KivoCall> driver(
      const std::string& identifier = "com.tarvex.kivoreview") {
    return std::make_unique<kivo_test::KivoCall>(
        home.env(),
        std::vector<std::string>{"--identifier", identifier, "--pack-manifest", manifest.string(),
                                 "--pack-tick-ms", "1", "--pack-stall-seconds", "2"});
  }
  // Every answer must be a JSON reply; only its body is returned.
  static json status(kivo_test::KivoCall& k, const std::string& action) {
    auto answer = k.cmd("kivo_ai_get", {{"action", action}});
    EXPECT_EQ(answer["kind"], "json") << answer.dump();
    return answer["body"];
  }
  // Expected body shape, with an empty error unless one is given.
  static json expect(const std::string& state, std::uint64_t done, std::uint64_t total,
                     const std::string& error = "") {
    return {{"state", state}, {"done", done}, {"total", total}, {"error", error}};
  }
  // Polls a plain report every 10 ms for up to 60 s.
  bool reaches(kivo_test::KivoCall& k, const std::string& state) {
    return kivo_test::wait_for([&] { return status(k, "")["state"] == state; }, 60s, 10ms);
  }
  // The engine folder is "e-" plus the first 12 hex digits of the archive's digest, and engine.ok
  // names it.
  std::string engine_name() { return "e-" + sha256_hex(engine).substr(0, 12); }
};

TEST_F(AiGet, OtherIdentifiersAreOff) {
  // For any other identifier every action answers off with zeros, no request reaches the server
  // and pause writes no marker.
  auto k = driver("com.example.other");
  for (const char* action : {"start", "pause", "report"})
    EXPECT_EQ(status(*k, action), expect("off", 0, 0));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(home.data_home() / "com.example.other" / "ai" / "paused"));
}

TEST_F(AiGet, UnreadableManifestIsOff) {
  // The engine given as an array instead of an object makes the manifest unreadable, which also
  // answers off.
  kivo_test::write_file(manifest, R"({"pack":"1","mirror":"m","engine":["","u","s"]})");
  auto k = driver();
  EXPECT_EQ(status(*k, "start"), expect("off", 0, 0));
}

TEST_F(AiGet, StartFetchesWholePackUntilReady) {
  auto k = driver();
  // Key order and spelling as the page reads them.
  k->send({{"cmd", "kivo_ai_get"}, {"args", {{"action", "Start"}}}});
  // Compared byte for byte, so key order matters. "Start" and "START" only report: the state stays
  // none and no request is made until the lowercase "start".
  EXPECT_EQ(k->child().read_line(), R"({"kind":"json","body":{"state":"none","done":0,"total":)" +
                                        std::to_string(manifest_total) + R"(,"error":""}})");
  EXPECT_EQ(status(*k, "START"), expect("none", 0, manifest_total));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(status(*k, "start")["state"], "getting");
  ASSERT_TRUE(reaches(*k, "ready"));
  // Once ready, both start and pause leave the state unchanged, and pause writes no marker.
  EXPECT_EQ(status(*k, "start"), expect("ready", manifest_total, manifest_total));
  EXPECT_EQ(status(*k, "pause"), expect("ready", manifest_total, manifest_total));
  EXPECT_FALSE(fs::exists(own / "paused"));
  EXPECT_EQ(kivo_test::read_file(own / "engine.ok"), engine_name());
  EXPECT_TRUE(fs::exists(own / engine_name() / "llama-server"));
  EXPECT_EQ(kivo_test::read_file(own / "model.gguf"), model);
  EXPECT_EQ(kivo_test::read_file(own / "mmproj.gguf"), mmproj);
  // The model's size is asked once in the whole run.
  EXPECT_EQ(server.requests("HEAD", "/model").size(), 1u);
}

TEST_F(AiGet, PauseWithoutThreadWritesMarkerThatOutlivesTheProgram) {
  fs::create_directories(own);
  // Plain files beyond the pack's size (an old model kept beside the parts) are capped.
  kivo_test::write_file(own / "old.bin", std::string(manifest_total + 5, 'o'));
  {
    auto k = driver();
    // With no thread running, pause still writes the marker; the second driver, a new process,
    // still reads paused from it.
    EXPECT_EQ(status(*k, "pause"), expect("paused", manifest_total, manifest_total));
    EXPECT_TRUE(fs::exists(own / "paused"));
  }
  fs::remove(own / "old.bin");
  kivo_test::write_file(own / "model.gguf.part", model.substr(0, 5));
  auto k = driver();
  // done now counts the 5 bytes of the part file; start removes the marker.
  EXPECT_EQ(status(*k, ""), expect("paused", 5, manifest_total));
  EXPECT_EQ(status(*k, "start")["state"], "getting");
  EXPECT_FALSE(fs::exists(own / "paused"));
  ASSERT_TRUE(reaches(*k, "ready"));
}

TEST_F(AiGet, FailureShowsAsErrorUntilNextStart) {
  kivo_test::Route missing;
  missing.head_status = 404;
  // Both the own address and the mirror answer 404 to the size request, so the run ends in error
  // with nothing done.
  server.set("/model", missing);
  server.set("/mirror/1/model.gguf", missing);
  auto k = driver();
  EXPECT_EQ(status(*k, "start")["state"], "getting");
  ASSERT_TRUE(reaches(*k, "error"));
  EXPECT_EQ(status(*k, ""), expect("error", 0, manifest_total, "not found (404)"));
  server.set("/model", route(model));
  // The next start clears the error before fetching again, and this time the model's route
  // answers.
  EXPECT_EQ(status(*k, "start")["error"], "");
  ASSERT_TRUE(reaches(*k, "ready"));
}

TEST_F(AiGet, PauseAndStartDuringBody) {
  kivo_test::Route slow = route(model);
  // 4096-byte pieces every 3 ms take about 147 × 3 ms, roughly 440 ms, for the model, leaving time
  // to pause mid-body.
  slow.piece = 4096;
  slow.pace = 3ms;
  server.set("/model", slow);
  auto k = driver();
  EXPECT_EQ(status(*k, "start")["state"], "getting");
  ASSERT_TRUE(kivo_test::wait_for([&] { return fs::exists(own / "model.gguf.part"); }, 30s));
  // A second start while running starts no second thread.
  EXPECT_EQ(status(*k, "start")["state"], "getting");
  auto paused = status(*k, "pause");
  EXPECT_EQ(paused["state"], "paused");
  EXPECT_TRUE(fs::exists(own / "paused"));
  EXPECT_EQ(status(*k, "start")["state"], "getting");
  ASSERT_TRUE(reaches(*k, "ready"));
  EXPECT_EQ(kivo_test::read_file(own / "model.gguf"), model);
  // Whether the thread went on or ran again, at most the bytes in flight were fetched twice.
  EXPECT_LE(server.body_bytes_sent(), manifest_total + 262'144);
}

TEST_F(AiGet, SecondProcessResumesAfterKill) {
  kivo_test::Route slow = route(model);
  slow.piece = 4096;
  slow.pace = 3ms;
  server.set("/model", slow);
  std::uint64_t held = 0;
  {
    auto k = driver();
    EXPECT_EQ(status(*k, "start")["state"], "getting");
    ASSERT_TRUE(kivo_test::wait_for(
        [&] {
          return fs::exists(own / "model.gguf.part") &&
                 fs::file_size(own / "model.gguf.part") > 50'000;
        },
        30s));
    // SIGKILL gives the process no chance to clean up; the part file must still be usable by the
    // next process.
    k->child().kill(SIGKILL);
    EXPECT_EQ(k->child().wait(), 128 + SIGKILL);
    // Measured after the process is gone, so the part no longer grows.
    held = fs::file_size(own / "model.gguf.part");
  }
  server.set("/model", route(model));
  auto k = driver();
  auto report = status(*k, "");
  // A new process with no marker reports none, counting the kept part in done.
  EXPECT_EQ(report["state"], "none");
  EXPECT_GE(report["done"].get<std::uint64_t>(), held);
  EXPECT_EQ(status(*k, "start")["state"], "getting");
  ASSERT_TRUE(reaches(*k, "ready"));
  EXPECT_EQ(kivo_test::read_file(own / "model.gguf"), model);
  auto gets = server.requests("GET", "/model");
  ASSERT_EQ(gets.size(), 2u);
  // The second GET of the model is the resumed one and asks for the rest from the kept length.
  EXPECT_EQ(gets[1].range, "bytes=" + std::to_string(held) + "-");
}

TEST_F(AiGet, CompleteFolderIsReadyAndStartsNothing) {
  fs::create_directories(own / engine_name());
  kivo_test::write_file(own / engine_name() / "llama-server", "x");
  // A trailing CRLF in engine.ok is accepted as naming this folder.
  kivo_test::write_file(own / "engine.ok", engine_name() + "\r\n");
  kivo_test::write_file(own / "model.gguf", "m");
  auto k = driver();
  // Without the projector the pack is not ready: start completes the folder in use.
  EXPECT_EQ(status(*k, "start")["state"], "getting");
  ASSERT_TRUE(reaches(*k, "ready"));
  // The one-byte model.gguf counts as present and is not fetched; only the missing projector is.
  EXPECT_EQ(server.requests("GET", "/model").size(), 0u);
  EXPECT_EQ(server.requests("GET", "/mmproj").size(), 1u);
  // Another engine named in engine.ok: the engine is fetched again.
  kivo_test::write_file(own / "engine.ok", "e-000000000000");
  fs::create_directories(own / "e-000000000000");
  kivo_test::write_file(own / "e-000000000000" / "llama-server", "x");
  EXPECT_EQ(status(*k, "")["state"], "none");
  EXPECT_EQ(status(*k, "start")["state"], "getting");
  ASSERT_TRUE(reaches(*k, "ready"));
  EXPECT_EQ(kivo_test::read_file(own / "engine.ok"), engine_name());
}

}  // namespace
}  // namespace kivo_desktop::ai
