// A kill before each step of the piece writers and of the list writes, each followed by a
// fresh start: a file is its old or its complete new content, a list is never lost.
#include <gtest/gtest.h>

#include "faults/fault_run.h"
#include "faults/pieces.h"

namespace kivo_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The identifier is passed to the driver as --identifier, and the recent and made lists are read
// from the data home under the same name.
constexpr char identifier[] = "com.tarvex.kivotest";

// kivo_write of a file in three pieces.
struct PieceWriteCase {
  const char* name;
  std::string page_path;      // as x-kivo-path carries it
  std::string file;           // below the working folder
  // This is the file's content before the write; with nullopt the file does not exist beforehand,
  // and check then accepts its absence as well as the complete new content.
  std::optional<std::string> old;
};

class PieceWrite : public testing::TestWithParam<PieceWriteCase>, public KilledOperation {
 protected:
  Scratch scratch;
  // 200,037 bytes with seed 3, so the last cut leaves a short final piece of 37 bytes.
  const std::string content = pattern(200'037, 3);
  // Piece i carries content between cuts[i] and cuts[i + 1], giving three pieces: 0 to 100,000,
  // 100,000 to 200,000 and 200,000 to 200,037.
  const std::vector<std::size_t> cuts = {0, 100'000, 200'000, content.size()};

  fs::path target(const TempHome& home) const {
    return home.documents() / "Kivo" / GetParam().file;
  }

  void prepare(TempHome& home) override {
    if (GetParam().old) write_file(target(home), *GetParam().old);
  }
  void operate(TempHome&, FaultRun& run) override {
    run.arm();
    // The loop stops once the driver is gone, so no later piece is sent to a killed process; i + 2
    // == cuts.size() marks only i = 2 as the last piece.
    for (std::size_t i = 0; i + 1 < cuts.size() && !run.gone(); ++i) {
      auto answer = run.call(scratch.write_line(GetParam().page_path, content, cuts[i], cuts[i + 1],
                                                i + 2 == cuts.size()));
      if (!run.gone()) {
        // Each answer's body is the offset reached, for example 100,000 after the first piece and
        // 200,037 after the last.
        EXPECT_EQ(answer, json({{"kind", "json"}, {"body", cuts[i + 1]}}));
      }
    }
  }
  void check(TempHome& home, const KillPoint&) override {
    auto file = target(home);
    // Unfinished bytes are looked for under the target's full name with ".part" appended.
    auto part = fs::path(file.string() + ".part");
    if (GetParam().old)
      EXPECT_TRUE(read_file(file) == *GetParam().old || read_file(file) == content)
          << "a mix or nothing";
    else
      EXPECT_TRUE(!fs::exists(file) || read_file(file) == content) << "a partial file";
    std::size_t held = 0;
    if (fs::exists(part)) {
      held = fs::file_size(part);
      // Whatever the part file holds must be a prefix of the new content; its length is where a
      // later page resumes.
      EXPECT_EQ(read_file(part), content.substr(0, held)) << "the part file holds other bytes";
    }
    // The complete content is already under the final name, so nothing is resumed.
    if (read_file(file) == content) return;
    // A page goes on from what the part file holds.
    KivoCall again(home.env());
    EXPECT_EQ(
        again.call(scratch.write_line(GetParam().page_path, content, held, content.size(), true)),
        json({{"kind", "json"}, {"body", content.size()}}));
    EXPECT_EQ(read_file(file), content);
    // After a finished write no part file remains beside the target.
    EXPECT_FALSE(fs::exists(part));
  }
};

TEST_P(PieceWrite, KilledAtEachStep) { EXPECT_GE(kill_at_each_step(*this), 8); }

INSTANTIATE_TEST_SUITE_P(
    Files, PieceWrite,
    testing::Values(PieceWriteCase{"ReplacesAFile", "plans/a.bin", "plans/a.bin", "old content"},
                    PieceWriteCase{"NewFileInNewFolders", "new%2Fdeeper%2Fa.bin",
                                   "new/deeper/a.bin", std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// A reserved copy of an opened PDF, written in two pieces; its last piece puts it at the
// front of the made list and of the recent list.
class PdfCopyWrite : public testing::Test, public KilledOperation {
 protected:
  Scratch scratch;
  // "%PDF-1.7\n" is 9 bytes long, so the cut of 9 in write_copy makes the first piece exactly this
  // header.
  const std::string copy_content = "%PDF-1.7\n" + pattern(150'000, 5);
  const std::string recent_before = R"(["/x/old one.pdf","/x/old two.pdf"])";
  const std::string made_before = R"(["/x/made before.pdf"])";

  // The root goes through fs::canonical, so that the path strings compared against the list
  // entries carry no symlinks.
  static fs::path folder(const TempHome& home) { return fs::canonical(home.root()) / "d"; }
  static fs::path lists(const TempHome& home) { return home.data_home() / identifier; }
  // "Plan - Kivo.pdf" is the name check expects for a copy made by the killed run.
  static fs::path copy(const TempHome& home, const std::string& name = "Plan - Kivo.pdf") {
    return folder(home) / name;
  }
  static std::string with_front(const fs::path& p, const std::string& list) {
    // Puts p's JSON-quoted path first in a JSON array text; for p "/d/a.pdf", ["/x/b"] becomes
    // ["/d/a.pdf","/x/b"], and "[]" becomes ["/d/a.pdf"].
    return "[" + json(p.string()).dump() + (list == "[]" ? "]" : "," + list.substr(1));
  }

  void prepare(TempHome& home) override {
    write_file(folder(home) / "Plan.pdf", "%PDF-1.4 original");
    write_file(lists(home) / "recent-pdf.json", recent_before);
    write_file(lists(home) / "made-pdf.json", made_before);
  }
  // The driver starts with this identifier and with Plan.pdf as its opened file.
  std::unique_ptr<FaultRun> start(TempHome& home, long kill_at) override {
    return std::make_unique<FaultRun>(
        home, kill_at, std::vector<std::string>{"--identifier", identifier},
        std::vector<std::string>{(folder(home) / "Plan.pdf").string()});
  }
  // Reserves a copy and writes it; the copy's name.
  std::string write_copy(const std::function<json(const json&)>& call,
                         const std::function<void()>& before_write) {
    auto reserved = call({{"cmd", "kivo_pdf_copy"}, {"args", {{"n", 0}}}});
    EXPECT_EQ(reserved["kind"], "json") << reserved;
    std::string n = std::to_string(reserved["body"]["n"].get<int>());
    // In operate this arms the run only after the copy has been reserved.
    before_write();
    const std::size_t cut = 9;
    call(scratch.pdf_line(n, copy_content, 0, cut, false));
    call(scratch.pdf_line(n, copy_content, cut, copy_content.size(), true));
    // The name comes from the reservation's answer, so a later run may get a different name than
    // the first.
    return reserved["body"]["name"];
  }
  void operate(TempHome&, FaultRun& run) override {
    write_copy([&](const json& line) { return run.call(line); }, [&] { run.arm(); });
  }
  void check(TempHome& home, const KillPoint&) override {
    EXPECT_TRUE(!fs::exists(copy(home)) || read_file(copy(home)) == copy_content)
        << "a partial copy";
    auto recent = read_file(lists(home) / "recent-pdf.json");
    auto made = read_file(lists(home) / "made-pdf.json");
    // Each list is either unchanged or has the copy added in front of all its old entries.
    EXPECT_TRUE(recent == recent_before || recent == with_front(copy(home), recent_before))
        << recent;
    EXPECT_TRUE(made == made_before || made == with_front(copy(home), made_before)) << made;
    // The next run makes a copy of its own and keeps what the lists held.
    KivoCall again(home.env(), {"--identifier", identifier},
                   {(folder(home) / "Plan.pdf").string()});
    // A fresh driver reserves and writes a copy of its own, under whatever name its reservation
    // answers.
    auto name = write_copy([&](const json& line) { return again.call(line); }, [] {});
    EXPECT_EQ(read_file(copy(home, name)), copy_content);
    auto front = json(copy(home, name).string()).dump();
    recent = read_file(lists(home) / "recent-pdf.json");
    made = read_file(lists(home) / "made-pdf.json");
    // The new copy must come first and the old entries last; an entry from the killed run may lie
    // between them.
    EXPECT_TRUE(recent.starts_with("[" + front) && recent.ends_with(recent_before.substr(1)))
        << recent;
    EXPECT_TRUE(made.starts_with("[" + front) && made.ends_with(made_before.substr(1))) << made;
  }
};

TEST_F(PdfCopyWrite, KilledAtEachStep) { EXPECT_GE(kill_at_each_step(*this), 14); }

// A later launch hands a PDF over: the recent list is rewritten.
class RecentListWrite : public PdfCopyWrite {
 protected:
  // Other.pdf exists, so the second launch hands over a real file.
  void prepare(TempHome& home) override {
    PdfCopyWrite::prepare(home);
    write_file(folder(home) / "Other.pdf", "%PDF-1.4 other");
  }
  void operate(TempHome& home, FaultRun& run) override {
    run.arm();
    // The launch names the file relative to cwd; check expects the list to hold it as
    // folder/Other.pdf.
    auto done =
        run.call({{"second_launch",
                   {{"args", {"/usr/bin/kivo-review", "Other.pdf"}}, {"cwd", folder(home)}}}});
    if (!run.gone()) {
      EXPECT_EQ(done["kind"], "done") << done;
    }
  }
  void check(TempHome& home, const KillPoint&) override {
    auto recent = read_file(lists(home) / "recent-pdf.json");
    EXPECT_TRUE(recent == recent_before ||
                recent == with_front(folder(home) / "Other.pdf", recent_before))
        << recent;
    // A hand-over rewrites only the recent list, never the made list.
    EXPECT_EQ(read_file(lists(home) / "made-pdf.json"), made_before);
  }
};

TEST_F(RecentListWrite, KilledAtEachStep) { EXPECT_GE(kill_at_each_step(*this), 3); }

}  // namespace
}  // namespace kivo_test
