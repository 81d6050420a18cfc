// The file class's link policy per mode, and whole-file reads.
#include "sys/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_home.h"
#include "sys/os_error.h"

namespace kivo_desktop::sys {
namespace {

namespace fs = std::filesystem;
using kivo_test::read_file;
using kivo_test::write_file;

// Each mode opens a symbolic link to a regular file. Only read_through_links follows it. Every
// other mode must fail with the system's ELOOP text and leave the target untouched.
TEST(File, EachModeHasItsLinkPolicy) {
  kivo_test::TempHome tmp;
  const fs::path target = tmp.root() / "target.txt", link = tmp.root() / "link.txt";
  using Mode = File::Mode;
  const struct {
    Mode mode;
    bool opens;  // through a link to a regular file
  } cases[] = {
      {Mode::read, false},           {Mode::read_through_links, true},
      {Mode::write_existing, false}, {Mode::create_truncate, false},
      {Mode::create_fresh, false},
  };
  // The target is rewritten and the link recreated on every round. A mode that wrote or truncated
  // through the link in one round therefore cannot make a later round's check pass or fail.
  for (const auto& c : cases) {
    write_file(target, "kept");
    fs::remove(link);
    fs::create_symlink(target, link);
    auto file = File::open(link, c.mode);
    EXPECT_EQ(file.has_value(), c.opens) << static_cast<int>(c.mode);
    if (!file) {
      EXPECT_EQ(file.error(), os_error_text(ELOOP));
    }
    EXPECT_EQ(read_file(target), "kept") << "the link's target is never written";
  }
}

// name.txt and other.txt share one inode. create_fresh must put a new file under name.txt, so
// "shared" stays readable under other.txt instead of being overwritten through the shared inode.
TEST(File, FreshFileReplacesAHardLinkInsteadOfWritingIntoIt) {
  kivo_test::TempHome tmp;
  const fs::path other = tmp.root() / "other.txt", name = tmp.root() / "name.txt";
  write_file(other, "shared");
  fs::create_hard_link(other, name);
  auto file = File::open(name, File::Mode::create_fresh);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file->write_all_at(0, {reinterpret_cast<const std::uint8_t*>("new"), 3}));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(read_file(name), "new");
  EXPECT_EQ(read_file(other), "shared");
}

TEST(File, ReadsWholeFiles) {
  kivo_test::TempHome tmp;
  const fs::path empty = tmp.root() / "empty", big = tmp.root() / "big";
  write_file(empty, "");
  // 3 << 20 is 3,145,728 bytes. The NUL at offset 12345 shows that the whole-file read neither
  // stops nor cuts at a zero byte.
  std::string bytes(3 << 20, 'x');
  bytes[12345] = '\0';
  write_file(big, bytes);
  EXPECT_EQ(read_whole_file(empty, File::Mode::read), std::string());
  EXPECT_EQ(read_whole_file(big, File::Mode::read), bytes);
  EXPECT_EQ(read_whole_file(tmp.root() / "missing", File::Mode::read).error(),
            os_error_text(ENOENT));
  // Opening the folder itself must fail with EISDIR's text rather than read as an empty file.
  EXPECT_EQ(read_whole_file(tmp.root(), File::Mode::read).error(), os_error_text(EISDIR));
}

}  // namespace
}  // namespace kivo_desktop::sys
