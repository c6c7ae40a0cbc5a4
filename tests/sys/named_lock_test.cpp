#include "sys/named_lock.h"

#include <gtest/gtest.h>

#include "sys/file_write.h"

namespace {

using jov::sys::NamedLock;
using jov::sys::tryNamedLock;

std::string uniqueName() { return "Local\\JOV.Test." + jov::sys::randomDigits(); }

TEST(NamedLock, HeldUntilReleased) {
  std::string name = uniqueName();
  std::unique_ptr<NamedLock> first, second;
  ASSERT_FALSE(tryNamedLock(name, false, first));
  ASSERT_TRUE(first);
  ASSERT_FALSE(tryNamedLock(name, false, second));
  EXPECT_FALSE(second);

  // Another name is independent.
  std::unique_ptr<NamedLock> other;
  ASSERT_FALSE(tryNamedLock(name + "x", false, other));
  EXPECT_TRUE(other);

  first.reset();
  ASSERT_FALSE(tryNamedLock(name, false, second));
  EXPECT_TRUE(second);
}

// A process taking over joins the lock its predecessor holds, and the lock stays taken
// for everybody else until the last holder lets go.
TEST(NamedLock, JoinedUntilTheLastHolderLetsGo) {
  std::string name = uniqueName();
  std::unique_ptr<NamedLock> first, joined, outsider;
  ASSERT_FALSE(tryNamedLock(name, false, first));
  ASSERT_TRUE(first);
  ASSERT_FALSE(tryNamedLock(name, true, joined));
  ASSERT_TRUE(joined);

  first.reset();
  ASSERT_FALSE(tryNamedLock(name, false, outsider));
  EXPECT_FALSE(outsider) << "taken while the joined holder still has it";

  joined.reset();
  ASSERT_FALSE(tryNamedLock(name, false, outsider));
  EXPECT_TRUE(outsider);

  // Joining a lock nobody holds simply takes it.
  std::string free = uniqueName();
  std::unique_ptr<NamedLock> alone, late;
  ASSERT_FALSE(tryNamedLock(free, true, alone));
  ASSERT_TRUE(alone);
  ASSERT_FALSE(tryNamedLock(free, false, late));
  EXPECT_FALSE(late);
}

}  // namespace
