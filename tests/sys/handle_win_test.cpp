#include "sys/handle.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

bool isOpen(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0;
}

TEST(Handle, ClosesKernelHandles) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    jov::sys::Handle h(raw);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));

  // Both spellings of a failed open hold nothing (and so does the current process's
  // pseudo-handle, which has the value of one of them).
  EXPECT_FALSE(jov::sys::Handle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(jov::sys::Handle(nullptr));
  EXPECT_FALSE(jov::sys::Handle(GetCurrentProcess()));
}

}  // namespace
