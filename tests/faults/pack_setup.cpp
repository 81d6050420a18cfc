/*
 * Sets up an AI pack of an engine zip archive, a model and a picture model, served by a local
 * PackServer, and writes a manifest that names each item with its URL, SHA-256 and size. The
 * driver options point the driver at that manifest. download starts kivo_ai_get and polls it until
 * it leaves "getting". expect_kept checks and returns the part-file lengths left by a killed run;
 * expect_resumed takes them, counts each route's GET requests before running again, and checks
 * that the first new request asked for the kept range.
 */
#include "faults/pack_setup.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "aiget/archives.h"
#include "support/process.h"

namespace kivo_test {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr char identifier[] = "com.tarvex.kivoreview";
// "#!/bin/sh\n" plus 30,000 '#' characters, 30,010 bytes in all; it is unpacked as llama-server.
const std::string server_program = "#!/bin/sh\n" + std::string(30'000, '#');
const std::string library = payload(20'000, 3);

// Lowercase hex of the SHA-256, high nibble first for each byte, so the byte 0x3a becomes "3a".
std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < n; ++i) hex += {digits[md[i] >> 4], digits[md[i] & 0xF]};
  return hex;
}

}  // namespace

PackSetup::PackSetup() : manifest_(scratch_.root() / "pack.json") {
  // The engine archive must stay at index 0: engine_name and the manifest's "engine" entry use
  // items_[0], and the files list skips it. libggml.so.0 is a link to libggml.so.0.1, and
  // expect_resumed reads it expecting the library's bytes.
  items_ = {{"/engine", "engine.zip",
             archive_bytes(ArchiveKind::zip,
                           {{"llama/llama-server", server_program},
                            {"llama/libggml.so.0.1", library},
                            {"llama/libggml.so.0", "libggml.so.0.1", ArchiveEntry::Type::link}})},
            {"/model", "model.gguf", payload(100'000, 1)},
            {"/mmproj", "mmproj.gguf", payload(40'000, 2)}};
  // Bodies in small sends, so that a download takes many writes.
  for (const auto& item : items_) {
    Route r;
    r.body = item.bytes;
    // At 16,384 bytes per send, the 100,000-byte model goes out in six full sends and one of 1,696
    // bytes.
    r.piece = 16384;
    server.set(item.route, r);
  }
  auto entry = [&](const Item& item) {
    return json{{"url", server.url(item.route)},
                {"sha256", sha256_hex(item.bytes)},
                {"size", item.bytes.size()}};
  };
  json files = json::array();
  // The loop starts at 1, so only the model and the picture model are listed, each with its "as"
  // name and its URL, sha256 and size.
  for (std::size_t i = 1; i < items_.size(); ++i) {
    json file = {{"as", items_[i].name}};
    file.update(entry(items_[i]));
    files.push_back(file);
  }
  write_file(manifest_, json{{"pack", "1"},
                             {"mirror", server.url("/mirror")},
                             {"engine", entry(items_[0])},
                             {"files", files}}
                            .dump());
}

std::vector<std::string> PackSetup::options() const {
  // A tick of 1 ms and a stall limit of 5 seconds.
  return {"--identifier",   identifier, "--pack-manifest",      manifest_.string(),
          "--pack-tick-ms", "1",        "--pack-stall-seconds", "5"};
}

std::string PackSetup::engine_name() const {
  // "e-" followed by the first 12 hex digits of the archive's hash, the same form as an older
  // engine folder's name.
  return "e-" + sha256_hex(items_[0].bytes).substr(0, 12);
}

std::filesystem::path PackSetup::ai_folder(const TempHome& home) {
  return home.data_home() / identifier / "ai";
}

json PackSetup::download(const Call& call) {
  auto status = [&](const char* action) {
    auto answer = call({{"cmd", "kivo_ai_get"}, {"args", {{"action", action}}}});
    // An answer that is not "json" means the driver has ended, and it is reported as state "gone".
    return answer["kind"] == "json" ? answer["body"] : json{{"state", "gone"}};
  };
  json last = status("start");
  // The status from "start" is tested first; only while it is "getting" does the loop poll with an
  // empty action, every 5 ms for up to 60 s.
  wait_for([&] { return last["state"] != "getting" || (last = status(""))["state"] != "getting"; },
           60s, 5ms);
  return last;
}

std::map<std::string, std::uint64_t> PackSetup::expect_kept(
    const std::filesystem::path& folder) const {
  std::map<std::string, std::uint64_t> kept;
  for (const auto& item : items_) {
    // The archive is not checked under its own name; only the unpacked engine is checked later.
    if (item.name != "engine.zip" && std::filesystem::exists(folder / item.name)) {
      EXPECT_EQ(read_file(folder / item.name), item.bytes) << item.name;
    }
    auto part = folder / (item.name + ".part");
    if (!std::filesystem::exists(part)) continue;
    kept[item.route] = std::filesystem::file_size(part);
    EXPECT_EQ(read_file(part), item.bytes.substr(0, kept[item.route])) << part;
  }
  return kept;
}

void PackSetup::expect_resumed(const std::filesystem::path& folder, const Call& call,
                               const std::map<std::string, std::uint64_t>& kept) {
  std::map<std::string, std::size_t> seen;
  // Counting GETs before the rerun places each route's first new request at index seen[route].
  for (const auto& item : items_) seen[item.route] = server.requests("GET", item.route).size();
  ASSERT_EQ(download(call)["state"], "ready");
  for (const auto& item : items_) {
    auto gets = server.requests("GET", item.route);
    auto held = kept.find(item.route);
    // Routes are skipped that have no part file, whose part file was already whole, or that got no
    // new GET.
    if (held == kept.end() || held->second == item.bytes.size() || gets.size() == seen[item.route])
      continue;
    EXPECT_EQ(gets[seen[item.route]].range,
              held->second ? "bytes=" + std::to_string(held->second) + "-" : "")
        << item.route << " did not resume from what was kept";
  }
  EXPECT_EQ(read_file(folder / "engine.ok"), engine_name());
  EXPECT_EQ(read_file(folder / engine_name() / "llama-server"), server_program);
  EXPECT_EQ(read_file(folder / engine_name() / "libggml.so.0"), library);
  for (const auto& item : items_) {
    if (item.name != "engine.zip") {
      EXPECT_EQ(read_file(folder / item.name), item.bytes) << item.name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / (item.name + ".part")))
        << item.name << ".part stays behind";
  }
}

}  // namespace kivo_test
