// kivo_list, kivo_read, kivo_delete, kivo_folder and kivo_show on real folders.
#include <fcntl.h>
#include <sys/stat.h>

#include "files_fixture.h"
#include "framework/json_writer.h"
#include "support/temp_home.h"

namespace kivo_desktop::files {
namespace {

using kivo_test::read_file;
using kivo_test::write_file;
namespace fs = std::filesystem;

// Sets only the modification time (the access slot is UTIME_OMIT) on the path itself rather than
// on a link's target. A failing ASSERT returns only from this helper, so the calling test fails
// but keeps running.
void set_mtime(const fs::path& p, std::int64_t sec, long nsec) {
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class CommandsTest : public FilesTest {
 protected:
  // Turns the listing array into an object keyed by entry name, so a test can look an entry up
  // directly and count entries with size(). A repeated name would keep only its last entry.
  nlohmann::json list(std::string dir) {
    auto r = run(kivo_list, {{"dir", dir}}, "kivo_list");
    EXPECT_EQ(r.kind, framework::CommandReply::Kind::json) << r;
    auto j = nlohmann::json::parse(r.text, nullptr, false);
    std::map<std::string, nlohmann::json> by_name;
    nlohmann::json out = nlohmann::json::object();
    for (auto& e : j) out[e["name"].get<std::string>()] = e;
    return out;
  }
  Reply read(std::string path, std::uint64_t at, std::uint64_t len) {
    return run(kivo_read, {{"path", path}, {"at", at}, {"len", len}}, "kivo_read");
  }
};

// Of the nine names made in the root, only five are listed: names beginning with a dot and both
// links are left out. The part file of an unfinished write shows as a plain entry.
TEST_F(CommandsTest, ListShowsEntriesFromTheListing) {
  write_file(work() / "notes.txt", "12345");
  write_file(work() / "sub" / "inner.txt", "x");
  write_file(work() / ".git" / "config", "x");
  write_file(work() / ".gitignore", "x");
  write_file(work() / "\xC3\xBC\xFF.txt", "x");
  fs::create_symlink(work() / "notes.txt", work() / "file-link");
  fs::create_symlink(work() / "sub", work() / "folder-link");
  ASSERT_TRUE(piece("big.bin", "0", "abc").is_json("3"));
  // "at" is the modification time in whole milliseconds, rounded down. 0 s + 999,999 ns gives 0, 1
  // s + 1,000,000 ns gives 1001, and 0 s + 1,000,000 ns gives 1. A time before the epoch, such as
  // sub at -5 s, comes out as 0.
  set_mtime(work() / "notes.txt", 0, 999'999);
  set_mtime(work() / "sub", -5, 0);
  set_mtime(work() / "big.bin.part", 1, 1'000'000);
  write_file(work() / "late.txt", "x");
  set_mtime(work() / "late.txt", 0, 1'000'000);

  // Checks the raw text, so the key order name, dir, size, at and the number forms are fixed too.
  auto root_text = run(kivo_list, {{"dir", ""}}, "kivo_list").text;
  EXPECT_NE(root_text.find(R"({"name":"notes.txt","dir":false,"size":5,"at":0})"),
            std::string::npos)
      << root_text;
  auto entries = list("");
  EXPECT_EQ(entries.size(), 5u) << entries.dump();
  // A folder always reports size 0.
  EXPECT_EQ(entries["sub"],
            (nlohmann::json{{"name", "sub"}, {"dir", true}, {"size", 0}, {"at", 0}}));
  EXPECT_EQ(entries["big.bin.part"]["at"], 1001);
  EXPECT_EQ(entries["big.bin.part"]["size"], 3);
  EXPECT_EQ(entries["late.txt"]["at"], 1);
  // In the listed name, the byte \xFF (not valid UTF-8) is replaced by the three bytes EF BF BD.
  EXPECT_TRUE(entries.contains("\xC3\xBC\xEF\xBF\xBD.txt")) << entries.dump();
  EXPECT_EQ(list("sub").size(), 1u);
  EXPECT_EQ(list("folder-link").size(), 1u);  // a link to a folder inside may be listed
}

TEST_F(CommandsTest, ListEdgeCases) {
  write_file(work() / "file.txt", "x");
  fs::create_directories(home().root() / "elsewhere");
  fs::create_symlink(home().root() / "elsewhere", work() / "away");
  // A missing folder lists as empty rather than failing. A file gives the system's ENOTDIR text. A
  // .. component and a link leading out of the working folder are both refused as a bad path.
  EXPECT_TRUE(run(kivo_list, {{"dir", "nothing/here"}}).is_json("[]"));
  EXPECT_TRUE(run(kivo_list, {{"dir", "file.txt"}}).is_error("Not a directory (os error 20)"));
  EXPECT_TRUE(run(kivo_list, {{"dir", "a/../b"}}).is_error("bad path"));
  EXPECT_TRUE(run(kivo_list, {{"dir", "away"}}).is_error("bad path"));
  // With a bytes payload, kivo_list cannot read its dir argument, and the framework's error names
  // both the key and the command.
  auto raw = run_raw(kivo_list, {}, {}, "kivo_list");
  EXPECT_TRUE(
      raw.is_error("invalid args `dir` for command `kivo_list`: command kivo_list expected a value "
                   "for key dir but the IPC call used a bytes payload"))
      << raw;
}

TEST_F(CommandsTest, ReadRanges) {
  // NOLINTNEXTLINE(bugprone-string-constructor): larger than one read may return, on purpose.
  std::string data(40'000'000, '\0');
  // The byte pattern i*7 differs from its neighbours, so a read at a wrong offset fails the
  // compare.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  write_file(work() / "big.bin", data);
  // A 100,000,000-byte request is cut to workfolder::max_piece.
  auto all = read("big.bin", 0, 100'000'000);
  ASSERT_TRUE(all.is_raw()) << all;
  EXPECT_EQ(all.bytes.size(), workfolder::max_piece);
  // 100 bytes asked at 39,999,990 return only the 10 left before the end.
  auto mid = read("big.bin", 39'999'990, 100);
  ASSERT_TRUE(mid.is_raw()) << mid;
  EXPECT_EQ(std::string(mid.bytes.begin(), mid.bytes.end()), data.substr(39'999'990));
  // At the end, past it, or with length 0, the reply is still raw, just empty.
  EXPECT_EQ(read("big.bin", 40'000'000, 5).bytes.size(), 0u);
  EXPECT_TRUE(read("big.bin", 50'000'000, 5).is_raw());
  EXPECT_TRUE(read("big.bin", 5, 0).is_raw());
  EXPECT_EQ(read("big.bin", 5, 0).bytes.size(), 0u);
}

// Where the channel lends memory for the reply, the file is read straight into it.
TEST_F(CommandsTest, ReadsIntoTheReplysRoom) {
  std::string data(3'000'000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  write_file(work() / "big.bin", data);
  // The room is filled with 0xee and is as big as the largest piece, so any size the command asks
  // for can be lent.
  std::vector<std::uint8_t> room(workfolder::max_piece, 0xee);
  const struct {
    std::uint64_t at, len;
    std::size_t want;
  } cases[] = {
      {0, 3'000'000, 3'000'000}, {1'000'001, 10, 10}, {2'999'990, 100, 10}, {3'000'000, 5, 0}};
  for (const auto& c : cases) {
    std::optional<framework::CommandReply> reply;
    std::size_t asked = 0;
    framework::CommandCall call;
    call.name = "kivo_read";
    call.payload = nlohmann::json{{"path", "big.bin"}, {"at", c.at}, {"len", c.len}};
    call.app = &app();
    call.reply = framework::ReplyChannel([&](framework::CommandReply r) { reply = std::move(r); },
                                         [&](std::size_t size) {
                                           asked = size;
                                           return std::span(room).first(size);
                                         });
    kivo_read(std::move(call));
    ASSERT_TRUE(reply) << c.at;
    EXPECT_EQ(reply->kind, framework::CommandReply::Kind::raw) << reply->text;
    // When the data goes into the room, the reply's own bytes stay empty and in_room carries the
    // count.
    EXPECT_TRUE(reply->bytes.empty());
    EXPECT_EQ(reply->in_room, c.want);
    EXPECT_EQ(asked, c.want);
    EXPECT_EQ(std::string(room.begin(), room.begin() + static_cast<long>(c.want)),
              data.substr(c.at, c.want));
  }
}

// Past the end nothing is read, however far: also beyond the largest file the file system
// can hold (16 TiB on ext4), where moving the file's position fails. From 2^63 on an offset
// is no position for the system at all.
TEST_F(CommandsTest, ReadFarPastTheEnd) {
  write_file(work() / "small.bin", "12345");
  // Every offset up to 2^63 - 1 gives an empty raw reply, with or without a length. From 2^63 on,
  // up to the largest 64-bit value, the reply is the system's EINVAL text, even for length 0.
  const struct {
    std::uint64_t at, len;
    bool empty;
  } cases[] = {
      {1ull << 40, 10, true},        {17'592'186'040'320, 10, true}, {17'592'186'040'321, 10, true},
      {17'592'186'040'321, 0, true}, {1ull << 62, 10, true},         {(1ull << 63) - 1, 10, true},
      {(1ull << 63) - 1, 0, true},   {1ull << 63, 0, false},         {~0ull, 10, false},
  };
  for (const auto& c : cases) {
    auto r = read("small.bin", c.at, c.len);
    if (c.empty) {
      EXPECT_TRUE(r.is_raw() && r.bytes.empty()) << c.at << " " << r;
    } else {
      EXPECT_TRUE(r.is_error("Invalid argument (os error 22)")) << c.at << " " << r;
    }
  }
}

TEST_F(CommandsTest, ReadFailures) {
  fs::create_directories(work() / "folder");
  write_file(home().root() / "outside.txt", "secret");
  fs::create_symlink(home().root() / "outside.txt", work() / "link.txt");
  ::mkfifo((work() / "pipe").c_str(), 0600);
  // Only a regular file can be read: a folder, a FIFO and a missing name all answer not found. A
  // link leading out of the working folder is a bad path.
  EXPECT_TRUE(read("folder", 0, 1).is_error("not found"));
  EXPECT_TRUE(read("missing.txt", 0, 1).is_error("not found"));
  EXPECT_TRUE(read("pipe", 0, 1).is_error("not found"));  // never blocks
  EXPECT_TRUE(read("link.txt", 0, 1).is_error("bad path"));
  EXPECT_TRUE(read("no/such/folder.txt", 0, 1).is_error("not found"));
  // Arguments are read in order; the first missing one is named.
  EXPECT_TRUE(run(kivo_read, {{"path", "x"}, {"at", 0u}}, "kivo_read")
                  .is_error("invalid args `len` for command `kivo_read`: command kivo_read missing "
                            "required key len"));
  // With no keys at all, path is named first.
  EXPECT_TRUE(run(kivo_read, nlohmann::json::object(), "kivo_read")
                  .is_error("invalid args `path` for command `kivo_read`: command kivo_read "
                            "missing required key path"));
}

TEST_F(CommandsTest, DeleteFilesAndEmptyFoldersOnly) {
  write_file(work() / "full" / "f.txt", "x");
  fs::create_directories(work() / "empty");
  write_file(work() / "gone.txt", "x");
  fs::create_symlink(work() / "gone.txt", work() / "link");
  auto del = [&](std::string p) { return run(kivo_delete, {{"path", p}}, "kivo_delete"); };
  // Deleting a missing name answers null, so a repeated delete does no harm.
  EXPECT_TRUE(del("missing.txt").is_json("null"));
  EXPECT_TRUE(del("gone.txt").is_json("null"));
  EXPECT_FALSE(fs::exists(work() / "gone.txt"));
  EXPECT_TRUE(del("empty").is_json("null"));
  EXPECT_FALSE(fs::exists(work() / "empty"));
  // A folder with content fails with ENOTEMPTY, and its file is kept.
  EXPECT_TRUE(del("full").is_error("Directory not empty (os error 39)"));
  EXPECT_TRUE(fs::exists(work() / "full" / "f.txt"));
  // An empty path is refused, so the working folder itself cannot be removed this way.
  EXPECT_TRUE(del("").is_error("bad path"));
  // The link now points at the deleted gone.txt; even dangling, it is refused and left in place.
  EXPECT_TRUE(del("link").is_error("bad path"));
  EXPECT_TRUE(fs::is_symlink(work() / "link"));
  EXPECT_TRUE(del("no/such.txt").is_error("not found"));
}

TEST_F(CommandsTest, FolderAnswersTheWorkingFolder) {
  // kivo_folder ignores its arguments. An object with an unrelated key and a raw payload both get
  // the same JSON string of the canonical working folder.
  auto r = run(kivo_folder, {{"any", 1}}, "kivo_folder");
  EXPECT_TRUE(r.is_json(framework::json_string(work().string()))) << r;
  EXPECT_TRUE(run_raw(kivo_folder, {1, 2}, {}, "kivo_folder").is_json(r.text));
}

TEST_F(CommandsTest, ShowHandsFoldersAndFilesToTheOpener) {
  write_file(work() / "sub" / "a.txt", "x");
  fs::create_symlink(work() / "sub", work() / "link");
  auto show = [&](std::string p) { return run(kivo_show, {{"path", p}}, "kivo_show"); };
  // An empty path names the working folder itself. Folders go to the opener as "path" requests and
  // files as "reveal", in call order. Refused calls add no request, which the exact three-entry
  // vector below checks.
  EXPECT_TRUE(show("").is_json("null"));
  EXPECT_TRUE(show("sub").is_json("null"));
  EXPECT_TRUE(show("sub/a.txt").is_json("null"));
  EXPECT_TRUE(show("link").is_error("bad path"));
  EXPECT_TRUE(show("nope/a.txt").is_error("not found"));
  EXPECT_EQ(
      app().headless_opener().requests(),
      (std::vector<std::string>{"path " + work().string(), "path " + (work() / "sub").string(),
                                "reveal " + (work() / "sub" / "a.txt").string()}));
}

}  // namespace
}  // namespace kivo_desktop::files
