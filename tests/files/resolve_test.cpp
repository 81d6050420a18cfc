// The working folder and resolve_rel_path on real folders: links in and out, missing parents.
#include "files_fixture.h"
#include "support/temp_home.h"

namespace kivo_desktop::files {
namespace {

using kivo_test::read_file;
using kivo_test::write_file;
namespace fs = std::filesystem;

class ResolveTest : public FilesTest {
 protected:
  fs::path outside() const { return home().root() / "outside"; }
  // Lays out: folders in/deep inside the working folder, out linked to a folder outside it,
  // dangling linked to a missing name outside, and alias linked to a folder inside.
  void SetUp() override {
    FilesTest::SetUp();
    std::error_code ec;
    // Starts the outside folder empty, so the later one-entry count holds.
    fs::remove_all(outside(), ec);
    fs::create_directories(outside());
    fs::create_directories(work() / "in" / "deep");
    fs::create_symlink(outside(), work() / "out");          // leads out
    fs::create_symlink(outside() / "missing", work() / "dangling");
    fs::create_symlink(work() / "in", work() / "alias");     // leads to another folder inside
    write_file(outside() / "secret.txt", "secret");
  }
};

TEST_F(ResolveTest, WorkRootIsMadeAgainAndCanonical) {
  // Removing the documents folder checks that work_root makes the whole chain again and answers
  // the canonical path.
  fs::remove_all(home().documents());
  auto root = workfolder::work_root(app());
  ASSERT_TRUE(root) << root.error();
  EXPECT_TRUE(fs::is_directory(*root));
  EXPECT_EQ(*root, fs::canonical(home().documents() / "Kivo"));
}

TEST_F(ResolveTest, PathsInsideResolveWithThePagesLetters) {
  // A backslash is read as a separator, and a .. component is refused.
  auto r = workfolder::resolve_rel_path(app(), "in\\Deep/../x", false);
  EXPECT_EQ(r, fail("bad path"));
  // Letter case is kept as given.
  r = workfolder::resolve_rel_path(app(), "in/deep/New File.TXT", false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, work() / "in" / "deep" / "New File.TXT");
  // Through a link that stays inside, but the link itself is no target.
  EXPECT_EQ(workfolder::resolve_rel_path(app(), "alias/deep/a.txt", false),
            work() / "alias" / "deep" / "a.txt");
  // A link inside may be passed through on the way, but as the final name it is refused, whether
  // or not creating is asked.
  EXPECT_EQ(workfolder::resolve_rel_path(app(), "alias", false), fail("bad path"));
  EXPECT_EQ(workfolder::resolve_rel_path(app(), "alias", true), fail("bad path"));
}

TEST_F(ResolveTest, LinksLeadingOutAreRefusedAndNothingIsMadeOutside) {
  for (bool create : {false, true}) {
    EXPECT_EQ(workfolder::resolve_rel_path(app(), "out/secret.txt", create), fail("bad path"))
        << create;
    EXPECT_EQ(workfolder::resolve_rel_path(app(), "out", create), fail("bad path")) << create;
    // Without create, the missing new under out is not found. With create, making it would go
    // through the link out, so the path is refused.
    EXPECT_EQ(workfolder::resolve_rel_path(app(), "out/new/deeper/x.txt", create),
              fail(create ? "bad path" : "not found"));
    auto dangling = workfolder::resolve_rel_path(app(), "dangling/x.txt", create);
    EXPECT_FALSE(dangling) << create;
  }
  // After the loop: a dangling link as a parent gives not found, and as the final name gives a bad
  // path.
  EXPECT_EQ(workfolder::resolve_rel_path(app(), "dangling/x.txt", false), fail("not found"));
  EXPECT_EQ(workfolder::resolve_rel_path(app(), "dangling", false), fail("bad path"));
  EXPECT_FALSE(fs::exists(outside() / "new"));
  EXPECT_FALSE(fs::exists(outside() / "missing"));
  // Writes through them touch nothing outside either.
  EXPECT_TRUE(piece("out%2Fsecret.txt", "0", "x", "1").is_error("bad path"));
  EXPECT_FALSE(piece("dangling%2Fa%2Fb.txt", "0", "x", "1").kind ==
               framework::CommandReply::Kind::json);
  EXPECT_EQ(read_file(outside() / "secret.txt"), "secret");
  // The outside folder still holds only secret.txt.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside()), {}), 1);
}

TEST_F(ResolveTest, MissingParentsAreMadeOnlyWhenAsked) {
  // Without create, missing parents give not found and nothing is made. With create, the folders
  // are made but not the file.
  EXPECT_EQ(workfolder::resolve_rel_path(app(), "a/b/c/file.txt", false), fail("not found"));
  EXPECT_FALSE(fs::exists(work() / "a"));
  EXPECT_EQ(workfolder::resolve_rel_path(app(), "a/b/c/file.txt", true),
            work() / "a" / "b" / "c" / "file.txt");
  EXPECT_TRUE(fs::is_directory(work() / "a" / "b" / "c"));
  EXPECT_FALSE(fs::exists(work() / "a" / "b" / "c" / "file.txt"));
  // A file where a folder should be.
  write_file(work() / "plain.txt", "x");
  auto r = workfolder::resolve_rel_path(app(), "plain.txt/inner.txt", true);
  ASSERT_FALSE(r);
  // A file where a folder should be makes the folder creation fail with EEXIST.
  EXPECT_TRUE(r.error().ends_with("(os error 17)")) << r.error();
}

TEST_F(ResolveTest, WorkingFolderDeletedBetweenTwoCommands) {
  ASSERT_TRUE(piece("keep.txt", "0", "abc", "1").is_json("3"));
  fs::remove_all(work());
  // After the working folder is deleted, a listing makes it again and answers an empty array.
  auto listed = run(kivo_list, {{"dir", ""}});
  EXPECT_TRUE(listed.is_json("[]")) << listed;
  EXPECT_TRUE(fs::is_directory(work()));
  fs::remove_all(work());
  // A read does not bring back a deleted file: it answers not found.
  EXPECT_TRUE(
      run(kivo_read, {{"path", "keep.txt"}, {"at", 0u}, {"len", 3u}}).is_error("not found"));
  fs::remove_all(work());
  // A write makes the working folder and its missing parents again.
  EXPECT_TRUE(piece("again/keep.txt", "0", "abc", "1").is_json("3"));
  EXPECT_EQ(read_file(work() / "again" / "keep.txt"), "abc");
}

}  // namespace
}  // namespace kivo_desktop::files
