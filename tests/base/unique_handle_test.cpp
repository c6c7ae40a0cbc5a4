#include "base/unique_handle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Handles are small numbers; 0 is none and -1 another spelling of none. Every free is
// recorded, and a handle the "system" refuses to free is 13.
std::vector<int> freed;
struct Counted {
  using Value = int;
  static bool free(int h) {
    freed.push_back(h);
    return h != 13;
  }
  static int normal(int h) { return h == -1 ? 0 : h; }
};
using H = jov::UniqueHandle<Counted>;

TEST(UniqueHandle, FreesEachHandleExactlyOnce) {
  freed.clear();
  {
    H a(1), none(-1), zero(0);
    EXPECT_TRUE(a);
    EXPECT_FALSE(none);
    EXPECT_FALSE(zero);

    H b(std::move(a));  // the handle moves, nothing is freed
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), 1);

    H c(2);
    c = std::move(b);  // c's own handle goes, b's is taken over
    EXPECT_EQ(freed, std::vector<int>{2});
    c.reset(1);  // the same handle again: kept, not freed
    EXPECT_EQ(freed, std::vector<int>{2});

    H d(3);
    EXPECT_EQ(d.release(), 3);  // given up: never freed here
    H e(4);
    e.reset(5);
    EXPECT_EQ(freed, (std::vector<int>{2, 4}));
  }
  EXPECT_EQ(freed, (std::vector<int>{2, 4, 5, 1}));  // in reverse order of declaration

  // close() frees at once and tells whether that worked.
  freed.clear();
  H ok(6), refused(13), empty;
  EXPECT_TRUE(ok.close());
  EXPECT_FALSE(refused.close());
  EXPECT_TRUE(empty.close());
  EXPECT_FALSE(ok);
  EXPECT_FALSE(refused);
  EXPECT_EQ(freed, (std::vector<int>{6, 13}));
}

}  // namespace
