// The recent and made list files: order, limits, reading bad files, safe replacement.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "pdffile/lists.h"
#include "support/temp_home.h"

namespace kivo_desktop::pdffile {
namespace {

using std::filesystem::path;

// Builds prefix0.pdf up to prefix(count-1).pdf; for example, numbered("/m", 3) gives /m0.pdf,
// /m1.pdf and /m2.pdf.
PathList numbered(const char* prefix, int count) {
  PathList out;
  for (int i = 0; i < count; ++i)
    out.emplace_back(std::string(prefix) + std::to_string(i) + ".pdf");
  return out;
}

TEST(ListOrder, GivenPathsGoToTheFrontInTheirOrder) {
  PathList list;
  // Each call moves its path to the front, so the final /A comes before /B and is not repeated.
  for (const char* p : {"/A", "/B", "/A"}) put_in_front(list, {p}, recent_limit);
  EXPECT_EQ(list, (PathList{"/A", "/B"}));

  list = {"/C", "/A"};
  put_in_front(list, {"/A", "/B"}, recent_limit);
  EXPECT_EQ(list, (PathList{"/A", "/B", "/C"}));

  list = {"/C", "/A"};
  // Within the given paths the first occurrence wins: /B, /A, /B puts /B first, then /A, then the
  // old /C.
  put_in_front(list, {"/B", "/A", "/B"}, recent_limit);
  EXPECT_EQ(list, (PathList{"/B", "/A", "/C"}));

  // Paths compare after doubled and trailing slashes are normalised, so /d//x.pdf/ is replaced by
  // /d/x.pdf.
  list = {"/d//x.pdf/"};
  put_in_front(list, {"/d/x.pdf"}, recent_limit);
  EXPECT_EQ(list, (PathList{"/d/x.pdf"}));
}

TEST(ListOrder, LimitsKeepTheNewest) {
  auto list = numbered("/old", 5);
  auto fresh = numbered("/new", 40);
  // Keeps the first 30 given paths and drops all the old ones.
  put_in_front(list, fresh, recent_limit);
  EXPECT_EQ(list, PathList(fresh.begin(), fresh.begin() + 30));

  list = numbered("/x", 35);
  auto first30 = PathList(list.begin(), list.begin() + 30);
  // An empty insert still trims an over-long list to the limit.
  put_in_front(list, {}, recent_limit);
  EXPECT_EQ(list, first30);

  list = numbered("/m", 500);
  // The made limit is 500, so the new path goes first and /m499.pdf falls off the end.
  put_in_front(list, {"/new.pdf"}, made_limit);
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front(), path("/new.pdf"));
  EXPECT_EQ(list.back(), path("/m498.pdf"));
}

TEST(ListFile, OnlyAnArrayOfStringsReads) {
  kivo_test::TempHome home;
  auto file = home.root() / "recent-pdf.json";
  const struct {
    const char* text;
    PathList list;
  } cases[] = {
      {R"(["/a.pdf","/b.pdf"])", {"/a.pdf", "/b.pdf"}},
      {" [ \"/a.pdf\" ,\n \"C:\\\\x.pdf\" ] ", {"/a.pdf", "C:\\x.pdf"}},
      {"[]", {}},
      {R"({"a":"/a.pdf"})", {}},
      {R"("/a.pdf")", {}},
      {R"(["/a.pdf",1])", {}},
      {R"(["/a.pdf")", {}},
      {R"(["/a.pdf"] x)", {}},
      // A NUL makes no path: that entry alone is dropped.
      {R"(["/a.pdf","/b\u0000.pdf","/c.pdf"])", {"/a.pdf", "/c.pdf"}},
      {R"(["/a\u0000.pdf"])", {}},
      {"", {}},
  };
  // Anything other than a whole JSON array of strings reads as an empty list. That covers an
  // object, a bare string, a non-string element, an unterminated array, trailing text and an empty
  // file.
  for (const auto& c : cases) {
    kivo_test::write_file(file, c.text);
    EXPECT_EQ(read_path_list(file), c.list) << c.text;
  }
  // A missing file also reads as an empty list.
  EXPECT_EQ(read_path_list(home.root() / "missing.json"), PathList{});
}

TEST(ListFile, WrittenCompactAndReplacingAnInvalidFile) {
  kivo_test::TempHome home;
  auto file = home.root() / "new" / "folder" / "made-pdf.json";
  // Writes compact JSON with quotes and backslashes escaped and UTF-8 bytes kept as they are.
  // Missing parent folders are created.
  save_path_list(file, {"/d/a \"q\".pdf", "/d/back\\slash.pdf",
                        "/d/Gr\xC3\xBC\xC3\x9F"
                        "e.pdf"});
  EXPECT_EQ(kivo_test::read_file(file),
            "[\"/d/a \\\"q\\\".pdf\",\"/d/back\\\\slash.pdf\",\"/d/Gr\xC3\xBC\xC3\x9F"
            "e.pdf\"]");
  kivo_test::write_file(file, "{\"not\":\"a list\"}");
  auto list = read_path_list(file);
  // An invalid file reads as empty, so saving it back gives [].
  put_in_front(list, {}, recent_limit);
  save_path_list(file, list);
  EXPECT_EQ(kivo_test::read_file(file), "[]");
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

// A list in a pipe's place reads as empty at once, and is then replaced by a file.
TEST(ListFile, PipeReadsAsEmptyWithoutWaiting) {
  kivo_test::TempHome home;
  auto file = home.root() / "recent-pdf.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(read_path_list(file), PathList{});
  save_path_list(file, {"/a.pdf"});
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
  EXPECT_EQ(read_path_list(file), PathList{"/a.pdf"});
}

// The replacement keeps the list's mode, and a list that is a link stays one: its target
// gets the new content.
TEST(ListFile, ReplacementKeepsModeAndLinks) {
  // The umask can only be read by setting it, so it is set to 0 and restored at once. A new file
  // then gets 0666 without the masked bits; for example, 0644 under mask 022.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const auto new_file_mode = static_cast<mode_t>(0666 & ~mask);
  enum class Entry { none, file, link, dangling_link };
  const struct {
    const char* what;
    Entry entry;
    mode_t mode;           // of the file that is there
    bool written;          // the new list arrives
    mode_t mode_after;     // of the file that holds the list then
  } cases[] = {
      {"new list", Entry::none, 0, true, new_file_mode},
      {"private list", Entry::file, 0600, true, 0600},
      {"shared list", Entry::file, 0644, true, 0644},
      {"group list", Entry::file, 0640, true, 0640},
      {"link to a list", Entry::link, 0604, true, 0604},
      {"link to nothing", Entry::dangling_link, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kivo_test::TempHome home;
    namespace fs = std::filesystem;
    auto file = home.root() / "data" / "recent-pdf.json";
    auto elsewhere = home.root() / "synced" / "recent.json";
    fs::create_directories(file.parent_path());
    fs::create_directories(elsewhere.parent_path());
    bool linked = c.entry == Entry::link || c.entry == Entry::dangling_link;
    // For link cases the content lies at the link's target in the synced folder.
    auto holder = linked ? elsewhere : file;  // where the list's content lies
    if (c.entry == Entry::file || c.entry == Entry::link) {
      kivo_test::write_file(holder, R"(["/old.pdf"])");
      ASSERT_EQ(::chmod(holder.c_str(), c.mode), 0);
    }
    if (linked) fs::create_symlink(elsewhere, file);

    // A link stays a link and its target receives the list with its mode kept. A dangling link
    // leaves nothing written and no target created.
    save_path_list(file, {"/new.pdf"});
    EXPECT_EQ(fs::is_symlink(file), linked);
    if (c.written) {
      EXPECT_EQ(kivo_test::read_file(holder), R"(["/new.pdf"])");
      struct stat st {};
      ASSERT_EQ(::stat(holder.c_str(), &st), 0);
      // The low twelve bits hold the permissions plus the setuid, setgid and sticky bits.
      EXPECT_EQ(st.st_mode & 07777, c.mode_after);
    } else {
      EXPECT_FALSE(fs::exists(elsewhere));
    }
    // No temporary file stays behind.
    for (const auto& dir : {file.parent_path(), elsewhere.parent_path()})
      for (const auto& e : fs::directory_iterator(dir))
        EXPECT_TRUE(e.path() == file || e.path() == holder) << e.path();
  }
}

TEST(ListFile, PathThatIsNotUtf8LeavesTheFileAlone) {
  kivo_test::TempHome home;
  auto file = home.root() / "recent-pdf.json";
  kivo_test::write_file(file, R"(["/a.pdf"])");
  // One path that is not valid UTF-8 makes the whole save do nothing; the other entries are not
  // written without it.
  save_path_list(file, {"/b\xFF.pdf", "/a.pdf"});
  EXPECT_EQ(kivo_test::read_file(file), R"(["/a.pdf"])");
}

// A write that fails half-way (here: the file-size limit, as with a full disk) must leave
// the old list whole, never a cut file that reads as empty.
TEST(ListFile, FailedWriteKeepsTheOldList) {
  kivo_test::TempHome home;
  auto file = home.root() / "recent-pdf.json";
  kivo_test::write_file(file, R"(["/kept.pdf"])");
  PathList longer = numbered("/a/rather/long/folder/name/file", 30);

  struct sigaction ignore {
  }, old_action{};
  // Ignoring SIGXFSZ turns a write past the size limit into a failed write instead of ending the
  // process.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // 64 bytes is far less than the thirty long paths need, so the write stops part-way.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  save_path_list(file, longer);
  // The limit and the signal action are restored right after the save, so the reads and writes
  // below are not cut.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  EXPECT_EQ(read_path_list(file), PathList{"/kept.pdf"});
  // No partial temporary file named recent-pdf.json.* is left beside the list.
  for (const auto& e : std::filesystem::directory_iterator(home.root()))
    EXPECT_FALSE(e.path().filename().string().starts_with("recent-pdf.json.")) << e.path();
  // With the limit restored, the same save succeeds and replaces the kept list.
  save_path_list(file, longer);
  EXPECT_EQ(read_path_list(file), longer);
}

}  // namespace
}  // namespace kivo_desktop::pdffile
