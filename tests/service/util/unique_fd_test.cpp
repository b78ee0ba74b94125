#include "service/util/unique_fd.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/temp_dir.hpp"

namespace kivo {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Each descriptor has exactly one owner: moving hands it over, reset and
// destruction close it once, release gives it up without closing it.
TEST(UniqueFd, ClosesEachDescriptorOnceWhicheverWayItLeaves) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd first(raw);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), raw);
    UniqueFd third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  UniqueFd held(a);
  held.reset(b);
  EXPECT_FALSE(is_open(a));
  EXPECT_TRUE(is_open(b));
  held.reset(b);  // the same descriptor again is kept, not closed
  EXPECT_TRUE(is_open(b));
  EXPECT_EQ(held.release(), b);
  EXPECT_FALSE(held);
  held.reset();
  EXPECT_TRUE(is_open(b));
  ::close(b);
}

// A lock is exclusive across open files, refused at once when asked not to
// wait, and dropped with the descriptor that took it.
TEST(LockExclusive, RefusesASecondHolderUntilTheFirstCloses) {
  test::TempDir dir;
  const auto path = dir.path() / "held.lock";
  UniqueFd first(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  UniqueFd second(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(lock_exclusive(first.get()), 0);
  EXPECT_EQ(lock_exclusive(second.get(), LockWait::no_wait), EWOULDBLOCK);
  first.reset();
  EXPECT_EQ(lock_exclusive(second.get(), LockWait::no_wait), 0);
  EXPECT_EQ(lock_exclusive(-1, LockWait::no_wait), EBADF);
}

}  // namespace
}  // namespace kivo
