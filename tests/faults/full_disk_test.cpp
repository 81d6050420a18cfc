// A full disk under each write: the disk is a small tmpfs, filled so that the operation runs
// out of space at a different place in each case. The failure is the system's clear text,
// nothing half-written carries a final name, and with room again the operation completes.
#include <gtest/gtest.h>

#include "faults/pack_setup.h"
#include "faults/pieces.h"
#include "faults/small_disk.h"
#include "faults/split_setup.h"
#include "faults/update_setup.h"
#include "support/process.h"

namespace kivo_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Before any thread starts.
const std::optional<std::string> cannot_mount = enter_private_mounts();

constexpr std::uint64_t page = 4096;

class FullDisk : public testing::Test {
 protected:
  void SetUp() override {
    if (cannot_mount) GTEST_SKIP() << "no tmpfs can be mounted here: " << *cannot_mount;
  }
  // A small disk at folder; skips the test when it cannot be mounted.
  std::unique_ptr<SmallDisk> disk_at(const fs::path& folder) {
    auto disk = std::make_unique<SmallDisk>(folder);
    if (!disk->mounted()) ADD_FAILURE() << "tmpfs not mounted at " << folder;
    return disk;
  }
  // Records and prints how many cases ran out of space.
  static void report(int full) {
    RecordProperty("full_disk_cases", full);
    std::cout << "full-disk cases: " << full << std::endl;
  }
  TempHome home;
};

// kivo_write of a file in three pieces, over an older file.
TEST_F(FullDisk, PieceWrites) {
  fs::path work = home.documents() / "Kivo";
  auto disk = disk_at(work);
  Scratch scratch;
  const std::string content = pattern(200'037, 3);
  const std::vector<std::size_t> cuts = {0, 100'000, 200'000, content.size()};
  KivoCall driver(home.env());
  auto transfer = [&] {
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      auto answer = driver.call(
          scratch.write_line("a.bin", content, cuts[i], cuts[i + 1], i + 2 == cuts.size()));
      if (answer["kind"] != "json") return answer;
    }
    return json{{"kind", "json"}};
  };
  int full = 0;
  for (std::uint64_t free = 0; free <= std::uint64_t{240} * 1024;
       free += std::uint64_t{16} * 1024) {
    SCOPED_TRACE("free bytes " + std::to_string(free));
    fs::remove(work / "a.bin.part");
    write_file(work / "a.bin", "old content");
    disk->leave_free(free);
    auto answer = transfer();
    if (answer["kind"] == "json") {
      EXPECT_EQ(read_file(work / "a.bin"), content);
      continue;
    }
    ++full;
    EXPECT_EQ(answer, json({{"kind", "error"}, {"body", disk_full_text}}));
    EXPECT_EQ(read_file(work / "a.bin"), "old content");
    disk->make_room();
    EXPECT_EQ(transfer()["kind"], "json");
    EXPECT_EQ(read_file(work / "a.bin"), content);
  }
  report(full);
  EXPECT_GE(full, 10);
}

// A finished PDF copy puts itself at the front of the made and the recent list.
TEST_F(FullDisk, Lists) {
  constexpr char identifier[] = "com.tarvex.kivotest";
  fs::path lists = home.data_home() / identifier;
  fs::path d = fs::canonical(home.root()) / "d";
  write_file(d / "Plan.pdf", "%PDF-1.4 original");
  auto disk = disk_at(lists);
  Scratch scratch;
  const std::string copy = "%PDF-1.7\n" + pattern(10'000, 5);
  // A recent list of two pages, a made list of one.
  json older = json::array();
  for (int i = 0; i < 29; ++i)
    older.push_back("/x/" + std::string(150, 'o') + std::to_string(i) + ".pdf");
  const std::string recent = older.dump(), made = R"(["/x/made before.pdf"])";
  int full = 0;
  // No page free: neither list changes. One page: the made list does, and gives its old page
  // back, but the recent list needs two.
  for (std::uint64_t free : {std::uint64_t{0}, page}) {
    SCOPED_TRACE("free bytes " + std::to_string(free));
    write_file(lists / "recent-pdf.json", recent);
    write_file(lists / "made-pdf.json", made);
    disk->leave_free(free);
    KivoCall driver(home.env(), {"--identifier", identifier}, {(d / "Plan.pdf").string()});
    auto reserved = driver.cmd("kivo_pdf_copy", {{"n", 0}});
    std::string name = reserved["body"]["name"];
    EXPECT_EQ(driver.call(scratch.pdf_line("1", copy, 0, copy.size(), true)),
              json({{"kind", "json"}, {"body", copy.size()}}));
    EXPECT_EQ(read_file(d / name), copy);
    auto front = [&](const std::string& list) {
      return "[" + json((d / name).string()).dump() + "," + list.substr(1);
    };
    auto now_recent = read_file(lists / "recent-pdf.json"),
         now_made = read_file(lists / "made-pdf.json");
    EXPECT_TRUE(now_recent == recent || now_recent == front(recent)) << now_recent;
    EXPECT_TRUE(now_made == made || now_made == front(made)) << now_made;
    full += now_recent == recent || now_made == made;
    EXPECT_TRUE(free != 0 || (now_recent == recent && now_made == made));
    for (const auto& e : fs::directory_iterator(lists))
      EXPECT_TRUE(e.path().filename() == "recent-pdf.json" ||
                  e.path().filename() == "made-pdf.json" || e.path().filename() == ".filler")
          << e.path() << " stays behind";
    // With room again the next update goes through.
    disk->make_room();
    write_file(d / "Other.pdf", "%PDF-1.4 other");
    driver.call({{"second_launch", {{"args", {"/usr/bin/kivo-review", "Other.pdf"}}, {"cwd", d}}}});
    EXPECT_TRUE(read_file(lists / "recent-pdf.json")
                    .starts_with("[" + json((d / "Other.pdf").string()).dump()));
  }
  report(full);
  EXPECT_GE(full, 2);
}

// An IFC split whose pieces (one page each) run out of space after 0, 4, 8, ... of them.
TEST_F(FullDisk, Split) {
  auto disk = disk_at(home.documents() / "Kivo");
  write_file(model_path(home), storeys_model());
  const Files& pieces = model_pieces();
  KivoCall driver(home.env());
  int full = 0;
  for (std::uint64_t free = 0; free <= 40 * page; free += 4 * page) {
    SCOPED_TRACE("free bytes " + std::to_string(free));
    fs::remove_all(floors_path(home));
    disk->leave_free(free);
    auto answer = driver.cmd("kivo_ifc_split", {{"path", "m.ifc"}});
    if (answer["kind"] == "json") {
      EXPECT_TRUE(plain_files(floors_path(home)) == pieces);
      continue;
    }
    ++full;
    EXPECT_EQ(answer, json({{"kind", "error"}, {"body", disk_full_text}}));
    for (const auto& [name, text] : plain_files(floors_path(home)))
      EXPECT_TRUE(name.ends_with(".part") || text == pieces.at(name)) << name << " is not complete";
    disk->make_room();
    EXPECT_EQ(driver.cmd("kivo_ifc_split", {{"path", "m.ifc"}})["kind"], "json");
    EXPECT_TRUE(plain_files(floors_path(home)) == pieces);
  }
  report(full);
  EXPECT_GE(full, 8);
}

// The AI pack download and unpacking, out of space at different places.
TEST_F(FullDisk, PackDownload) {
  PackSetup pack;
  int full = 0;
  for (std::uint64_t free = 0; free <= std::uint64_t{256} * 1024;
       free += std::uint64_t{32} * 1024) {
    SCOPED_TRACE("free bytes " + std::to_string(free));
    TempHome case_home;
    auto folder = PackSetup::ai_folder(case_home);
    auto disk = disk_at(folder);
    disk->leave_free(free);
    KivoCall driver(case_home.env(), pack.options());
    auto call = [&](const json& line) { return driver.call(line); };
    auto last = PackSetup::download(call);
    if (last["state"] == "ready") continue;
    ++full;
    EXPECT_EQ(last["state"], "error");
    EXPECT_EQ(last["error"], disk_full_text);
    EXPECT_FALSE(fs::exists(folder / "engine.ok") &&
                 read_file(folder / "engine.ok") != pack.engine_name());
    auto kept = pack.expect_kept(folder);
    disk->make_room();
    pack.expect_resumed(folder, call, kept);
  }
  report(full);
  EXPECT_GE(full, 6);
}

// Writing out the update's installer.
TEST_F(FullDisk, Installer) {
  UpdateSetup update;
  int full = 0;
  for (std::uint64_t free : {0u, 64u * 1024, 128u * 1024, 192u * 1024}) {
    SCOPED_TRACE("free bytes " + std::to_string(free));
    TempHome case_home;
    auto disk = disk_at(UpdateSetup::tmp(case_home));
    disk->leave_free(free);
    {
      KivoCall driver(UpdateSetup::env(case_home), update.options());
      auto last = UpdateSetup::install(driver, [&](const json& line) { return driver.call(line); });
      ++full;
      EXPECT_EQ(last["state"], "error") << last;
      EXPECT_EQ(last["error"],
                std::string("The installer could not be written: ") + disk_full_text);
      for (const auto& e : fs::directory_iterator(UpdateSetup::tmp(case_home)))
        EXPECT_EQ(e.path().filename().string(), ".filler") << e.path() << " stays behind";
      EXPECT_EQ(driver.finish(), 0);
    }
    disk->make_room();
    KivoCall again(UpdateSetup::env(case_home), update.options());
    EXPECT_EQ(
        UpdateSetup::install(again, [&](const json& line) { return again.call(line); })["state"],
        "gone");
    EXPECT_EQ(again.finish(), 0);
    EXPECT_TRUE(wait_for([&] { return fs::exists(UpdateSetup::mark(case_home)); },
                         std::chrono::seconds(30)));
  }
  report(full);
}

}  // namespace
}  // namespace kivo_test
