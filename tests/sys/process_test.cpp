// Starting programs: owned children and detached ones, through the one spawner.
#include "sys/process.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "support/temp_home.h"
#include "sys/os_error.h"

namespace kivo_desktop::sys {
namespace {

// Holds this process to n descriptors while it lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t n) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = n;
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// The failure is the system's own, for either kind of start: without a free descriptor the
// start cannot even prepare.
TEST(Spawn, ARefusedStartReportsTheSystemsReason) {
  // The spawner's own thread starts before the limit, as in a program that ran for a while.
  ASSERT_TRUE(ChildProcess::spawn({.program = "/bin/true"}));
  // The text is made once before the limit too: the undefined-behaviour sanitizer then knows
  // the formatter's types, as it needs a free descriptor to check an unknown object's type.
  const std::string refused = os_error_text(EMFILE);
  for (bool detached : {false, true}) {
    Result<ChildProcess> started = fail("not run");
    {
      DescriptorLimit limit(1);
      errno = 0;
      started = ChildProcess::spawn({.program = "/bin/true", .detached = detached});
    }
    ASSERT_FALSE(started) << detached;
    EXPECT_EQ(started.error(), refused) << detached;
  }
  auto missing = ChildProcess::spawn({.program = "/nonexistent/program", .detached = true});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
}

// A detached program leads a session of its own and keeps running when its object goes.
TEST(Spawn, ADetachedProgramOutlivesItsObject) {
  kivo_test::TempHome dir;
  auto mark = dir.root() / "detached";
  int pid = 0;
  {
    auto child = ChildProcess::spawn({.program = "/bin/sh",
                                      .args = {"-c", "sleep 0.2; echo $$ > \"$0\"", mark.string()},
                                      .detached = true});
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
    EXPECT_EQ(::getsid(pid), pid);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (kivo_test::read_file(mark).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(kivo_test::read_file(mark), std::to_string(pid) + "\n");
}

}  // namespace
}  // namespace kivo_desktop::sys
