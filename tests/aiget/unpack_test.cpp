// Unpacking engine archives: which entries are taken, links, failures, and a real start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "aiget/archives.h"
#include "aiget/unpack.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace kivo_desktop::ai {
namespace {

namespace fs = std::filesystem;
using kivo_test::ArchiveEntry;
using kivo_test::ArchiveKind;
using Type = ArchiveEntry::Type;

// The folder name is "e-" followed by the first 12 characters of the digest in lower case; a
// shorter digest is kept whole, and an empty one gives just "e-".
TEST(EngineFolderName, FirstTwelveLowerCased) {
  EXPECT_EQ(engine_folder_name("ABCDEF0123456789"), "e-abcdef012345");
  EXPECT_EQ(engine_folder_name("abcdef0123456789"), "e-abcdef012345");
  EXPECT_EQ(engine_folder_name("AbC"), "e-abc");
  EXPECT_EQ(engine_folder_name(""), "e-");
}

// One archive to unpack: its kind and entries, the exact error text expected (empty on success),
// the folder contents expected afterwards, and an optional change to the written bytes.
struct UnpackCase {
  const char* what;
  ArchiveKind kind;
  std::vector<ArchiveEntry> entries;
  std::string error;                           // empty: success
  std::map<std::string, std::string> files;    // what the folder holds afterwards
  std::function<void(std::string&)> craft = {};  // changes the written archive's bytes
};

void PrintTo(const UnpackCase& c, std::ostream* os) { *os << c.what; }

// Every test gets its own temporary home. The archive is written to a ".part" name, and the
// destination is a folder named the way engine_folder_name names one.
class Unpack : public testing::TestWithParam<UnpackCase> {
 protected:
  kivo_test::TempHome home;
  fs::path archive = home.root() / "engine.zip.part";
  fs::path dest = home.root() / "ai" / "e-0123456789ab";
};

// Lists only the top level of the folder. A link shows as "-> target" without reading through it,
// and a file shows as its content. A missing folder gives an empty map rather than throwing.
std::map<std::string, std::string> folder_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) {
    out[e.path().filename().string()] = e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string()
                                                       : kivo_test::read_file(e.path());
  }
  return out;
}

// The contents are compared on failure too, so each case also fixes which files stay behind when
// an unpack stops partway. The destination folder must exist even after a failure. On success the
// server must be executable by its owner.
TEST_P(Unpack, TakesServerAndLibraries) {
  const auto& c = GetParam();
  std::string bytes = kivo_test::archive_bytes(c.kind, c.entries);
  if (c.craft) c.craft(bytes);
  kivo_test::write_file(archive, bytes);
  auto r = unpack_engine_zip(archive, dest);
  EXPECT_EQ(r ? std::string() : r.error(), c.error);
  EXPECT_TRUE(fs::is_directory(dest));
  EXPECT_EQ(folder_files(dest), c.files);
  if (c.error.empty() && c.files.contains("llama-server")) {
    EXPECT_TRUE((fs::status(dest / "llama-server").permissions() & fs::perms::owner_exec) !=
                fs::perms::none);
  }
}

// Contents are compared exactly, so any text would do; a shell line makes the file a program.
const std::string server = "#!/bin/sh\n";

INSTANTIATE_TEST_SUITE_P(
    Archives, Unpack,
    testing::Values(
        UnpackCase{"files in a subfolder land flat",
                   ArchiveKind::zip,
                   {{"build/", "", Type::folder},
                    {"build/bin/llama-server", server},
                    {"build/bin/libggml.so", "L"}},
                   "",
                   {{"llama-server", server}, {"libggml.so", "L"}}},
        UnpackCase{"server stored in capitals gets the name it is started by",
                   ArchiveKind::zip,
                   {{"bin\\LLAMA-SERVER", server}, {"LIBGGML.SO", "L"}},
                   "",
                   {{"llama-server", server}, {"LIBGGML.SO", "L"}}},
        UnpackCase{"other names are skipped",
                   ArchiveKind::zip,
                   {{"README.md", "r"},
                    {"bin/llama-cli", "c"},
                    {"LICENSE", "l"},
                    {"bin/lib ggml.so", "b"},
                    {"bin/lib+x.so", "p"},
                    {"bin/lib\xc3\xa9.so", "e"},
                    {"bin/libx.so.1a", "v"},
                    {"bin/llama-server.exe", "w"},
                    {"bin/x.dll", "d"},
                    {"bin/llama-server", server}},
                   "",
                   {{"llama-server", server}}},
        UnpackCase{"an encrypted entry anywhere fails the unpack",
                   ArchiveKind::zip,
                   {{"llama-server", server},
                    {"docs/readme.txt", "secret text", Type::file, true},
                    {"libggml.so", "L"}},
                   "Password required to decrypt file",
                   {{"llama-server", server}}},
        UnpackCase{
            "an entry longer than its declared size stops there",
            ArchiveKind::zip,
            // NOLINTNEXTLINE(bugprone-string-constructor): larger than the entry's declared size.
            {{"bin/llama-server", std::string(10'000'000, '\0')}, {"libggml.so", "L"}},
            "File is larger than its declared uncompressed size",
            {{"llama-server", std::string(100, '\0')}},
            [](std::string& zip) { kivo_test::zip_set_declared_size(zip, 0, 100); }},
        UnpackCase{"a wrong CRC-32 fails once the entry is read",
                   ArchiveKind::zip,
                   {{"libggml.so", "L"}, {"llama-server", server}},
                   "Invalid checksum",
                   {{"libggml.so", "L"}, {"llama-server", server}},
                   [](std::string& zip) { kivo_test::zip_set_crc(zip, 1, 0x12345678); }},
        UnpackCase{
            "the later entry in the central directory wins",
            ArchiveKind::zip,
            {{"a/llama-server", "first in the file"}, {"b/llama-server", "second in the file"}},
            "",
            {{"llama-server", "first in the file"}},
            kivo_test::zip_reverse_central_directory},
        UnpackCase{
            "an entry the central directory does not list is not taken",
            ArchiveKind::zip,
            {{"llama-server", server}, {"x/llama-server", "unlisted"}, {"x/libextra.so", "E"}},
            "",
            {{"llama-server", server}},
            [](std::string& zip) {
              // The call is made once for each x/ entry. Both stay in the archive's bytes, yet the
              // expected folder holds neither of them, only the listed llama-server.
              kivo_test::zip_unlist_last(zip);
              kivo_test::zip_unlist_last(zip);
            }},
        UnpackCase{"only libraries",
                   ArchiveKind::zip,
                   {{"libggml.so", "L"}, {"libllama.so.1", "M"}},
                   "no engine in the pack",
                   {{"libggml.so", "L"}, {"libllama.so.1", "M"}}},
        UnpackCase{"empty archive", ArchiveKind::zip, {}, "no engine in the pack", {}},
        UnpackCase{"a folder named like the server is no server",
                   ArchiveKind::tar_gz,
                   {{"x/llama-server/", "", Type::folder}, {"x/libggml.so", "L"}},
                   "no engine in the pack",
                   {{"libggml.so", "L"}}},
        UnpackCase{"links inside the folder are kept, others are not",
                   ArchiveKind::tar_gz,
                   {{"llama-b1/llama-server", server},
                    {"llama-b1/libggml-base.so.0.20.1", "G"},
                    {"llama-b1/libggml-base.so.0", "libggml-base.so.0.20.1", Type::link},
                    {"llama-b1/libggml-base.so", "libggml-base.so.0", Type::link},
                    {"llama-b1/libout.so", "/etc/passwd", Type::link},
                    {"llama-b1/libup.so", "../libggml-base.so.0", Type::link},
                    {"llama-b1/libsub.so", "sub/libggml-base.so.0", Type::link},
                    {"llama-b1/libdot.so", "..", Type::link},
                    {"llama-b1/libcli.so", "llama-cli", Type::link}},
                   "",
                   {{"llama-server", server},
                    {"libggml-base.so.0.20.1", "G"},
                    {"libggml-base.so.0", "-> libggml-base.so.0.20.1"},
                    {"libggml-base.so", "-> libggml-base.so.0"}}},
        UnpackCase{"links in a ZIP archive follow the same rules",
                   ArchiveKind::zip,
                   {{"llama-b1/llama-server", server},
                    {"llama-b1/libggml-base.so.0", "G"},
                    {"llama-b1/libggml-base.so", "libggml-base.so.0", Type::link},
                    {"llama-b1/libout.so", "/etc/passwd", Type::link}},
                   "",
                   {{"llama-server", server},
                    {"libggml-base.so.0", "G"},
                    {"libggml-base.so", "-> libggml-base.so.0"}}},
        UnpackCase{"a linked server program is not taken",
                   ArchiveKind::tar_gz,
                   {{"llama-server-real", server},
                    {"llama-server", "libx.so", Type::link},
                    {"libx.so", "X"}},
                   "no engine in the pack",
                   {{"libx.so", "X"}}}));

// Error texts pass through unchanged: a missing archive gives the system text with its error
// number, and a file that is no archive gives the reader's text. The destination folder is made
// before the archive is opened, so it exists even when opening fails.
TEST_F(Unpack, ReaderAndSystemTextsPassThrough) {
  auto missing = unpack_engine_zip(archive, dest);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_directory(dest));
  kivo_test::write_file(archive, "this is no archive");
  auto garbage = unpack_engine_zip(archive, dest);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), "Not a zip archive");
  // A cut gzip-compressed tar: the reader's own text, without a line end.
  std::string tar =
      kivo_test::archive_bytes(ArchiveKind::tar_gz, {{"llama-server", std::string(100'000, 's')}});
  // Half of a gzip-compressed tar fails partway through; only the text's shape is checked, not its
  // words.
  kivo_test::write_file(archive, tar.substr(0, tar.size() / 2));
  auto cut = unpack_engine_zip(archive, dest);
  ASSERT_FALSE(cut);
  EXPECT_FALSE(cut.error().empty());
  EXPECT_FALSE(cut.error().ends_with('\n')) << cut.error();
}

// Before the unpack, libother.so is a link to a file outside the folder and llama-server holds old
// text. Unpacking must replace the link with a real file rather than write through it, so the
// outside file keeps "keep". Running the unpack twice shows that a folder already filled by an
// earlier unpack gives the same result.
TEST_F(Unpack, SecondUnpackReplacesFilesAndNeverWritesThroughLinks) {
  std::vector<ArchiveEntry> entries = {{"llama-server", server},
                                       {"libggml.so.1", "new"},
                                       {"libggml.so", "libggml.so.1", Type::link},
                                       {"libother.so", "other"}};
  kivo_test::write_archive(archive, ArchiveKind::tar_gz, entries);
  fs::create_directories(dest);
  // An earlier folder in which a library name is a link to a file elsewhere.
  fs::path outside = home.root() / "outside.txt";
  kivo_test::write_file(outside, "keep");
  fs::create_symlink(outside, dest / "libother.so");
  kivo_test::write_file(dest / "llama-server", "old");
  ASSERT_TRUE(unpack_engine_zip(archive, dest));
  ASSERT_TRUE(unpack_engine_zip(archive, dest));
  EXPECT_EQ(kivo_test::read_file(outside), "keep");
  EXPECT_EQ(folder_files(dest),
            (std::map<std::string, std::string>{{"llama-server", server},
                                                {"libggml.so.1", "new"},
                                                {"libggml.so", "-> libggml.so.1"},
                                                {"libother.so", "other"}}));
}

// The fake server prints "engine-ok" only when the loader finds its library beside it. The library
// is reached through two stored links, so this passes only if links and the server's permissions
// survive the unpack. The program gets up to 20 seconds to print its line, and must then exit with
// 0.
TEST_F(Unpack, UnpackedEngineStarts) {
  std::string program = kivo_test::read_file(FAKE_SERVER_PATH);
  std::string library = kivo_test::read_file(FAKE_LIBRARY_PATH);
  ASSERT_FALSE(program.empty());
  ASSERT_FALSE(library.empty());
  kivo_test::write_archive(
      archive, ArchiveKind::tar_gz,
      {{"llama-b12823/", "", Type::folder},
       {"llama-b12823/libggml-base.so", "libggml-base.so.0", Type::link},
       {"llama-b12823/libggml-base.so.0", "libggml-base.so.0.20.1", Type::link},
       {"llama-b12823/libggml-base.so.0.20.1", library},
       {"llama-b12823/llama-server", program}});
  auto r = unpack_engine_zip(archive, dest);
  ASSERT_TRUE(r) << r.error();
  kivo_test::Child child({(dest / "llama-server").string()}, {}, false);
  EXPECT_EQ(child.read_line(std::chrono::seconds(20)), "engine-ok");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace kivo_desktop::ai
