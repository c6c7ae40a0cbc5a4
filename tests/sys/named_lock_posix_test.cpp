/*
 * Forks a child that takes a named lock and reports over a pipe, then kills it with SIGKILL and
 * checks that the parent, refused while the child lived, can now take the lock.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sys/file_write.h"
#include "sys/named_lock.h"

namespace {

// A holder that dies without releasing must not leave the lock behind.
TEST(NamedLock, VanishesWhenHolderDies) {
  std::string name = "Local\\JOV.Test." + jov::sys::randomDigits();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<jov::sys::NamedLock> l;
    jov::Error e = jov::sys::tryNamedLock(name, false, l);
    char c = !e && l ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  std::unique_ptr<jov::sys::NamedLock> l;
  // A lock held elsewhere is not an error: the call succeeds and leaves l empty.
  ASSERT_FALSE(jov::sys::tryNamedLock(name, false, l));
  EXPECT_FALSE(l);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_FALSE(jov::sys::tryNamedLock(name, false, l));
  EXPECT_TRUE(l);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
