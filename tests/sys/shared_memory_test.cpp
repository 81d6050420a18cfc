// Memory shared with another process: whoever else holds the descriptor can write the bytes
// but never change the size under the maker's feet.
#include "sys/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kivo_desktop::sys {
namespace {

constexpr std::size_t size = 1 << 20;

TEST(SharedMemory, TheOtherSideSharesTheBytesButNotTheSize) {
  auto made = SharedMemory::create("test", size);
  ASSERT_TRUE(made) << made.error();
  auto other = SharedMemory::map(UniqueFd(::dup(made->fd())), true, true);
  ASSERT_TRUE(other) << other.error();
  ASSERT_EQ(other->bytes().size(), size);
  other->bytes()[size - 1] = 42;
  EXPECT_EQ(made->bytes()[size - 1], 42);

  // Neither shrinking (our reads past the new end would fault) nor growing, nor unsealing.
  EXPECT_NE(::ftruncate(other->fd(), size / 2), 0);
  EXPECT_NE(::ftruncate(other->fd(), size * 2), 0);
  EXPECT_NE(::fcntl(other->fd(), F_ADD_SEALS, F_SEAL_WRITE), 0);
  EXPECT_EQ(made->bytes()[size - 1], 42);
}

TEST(SharedMemory, MemoryThatMayShrinkIsNotMapped) {
  UniqueFd plain(::memfd_create("plain", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  ASSERT_TRUE(plain.valid());
  ASSERT_EQ(::ftruncate(plain.get(), size), 0);
  ASSERT_EQ(::fcntl(plain.get(), F_ADD_SEALS, F_SEAL_GROW), 0);
  EXPECT_FALSE(SharedMemory::map(UniqueFd(::dup(plain.get())), false, true));
  EXPECT_TRUE(SharedMemory::map(std::move(plain), false, false));
}

TEST(SharedMemory, ReleasedPagesReadAsZeroEverywhere) {
  auto made = SharedMemory::create("test", size);
  ASSERT_TRUE(made);
  auto other = SharedMemory::map(UniqueFd(::dup(made->fd())), false, true);
  ASSERT_TRUE(other);
  std::fill(made->bytes().begin(), made->bytes().end(), 0xab);
  made->release(4096, 8192);
  EXPECT_EQ(other->bytes()[4095], 0xab);
  EXPECT_EQ(other->bytes()[4096], 0);
  EXPECT_EQ(other->bytes()[4096 + 8191], 0);
  EXPECT_EQ(other->bytes()[4096 + 8192], 0xab);
}

}  // namespace
}  // namespace kivo_desktop::sys
