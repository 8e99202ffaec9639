// The one handle table of the process.
#include <gtest/gtest.h>

#include <memory>

#include "platform/Handles.h"
#include "platform/WinError.h"

using namespace Win;

namespace {

struct Dummy : HandleObject {};

TEST(Handles, OneTableForEveryKind) {
  // Compared as a difference, since other code in the process may hold handles.
  size_t before = OpenHandleCount();
  HANDLE h = RegisterHandle(std::make_shared<Dummy>());
  EXPECT_NE(LookupHandleAs<Dummy>(h), nullptr);
  EXPECT_TRUE(CloseHandle(h));
  // The first close removed the entry, so the same value is now unknown and the count is back.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenHandleCount(), before);
}

}  // namespace
