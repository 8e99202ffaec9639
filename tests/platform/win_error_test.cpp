// System message texts, message formatting, and host errors as Windows codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/WinError.h"

using namespace Win;

namespace {

TEST(SystemMessages, TextsAndInserts) {
  std::string text;
  ASSERT_TRUE(GetSystemMessage(5, 1033, text));
  EXPECT_EQ(text, "Access is denied.\r\n");
  EXPECT_FALSE(GetSystemMessage(0x7FFF1234, 1033, text));
  EXPECT_EQ(ErrorFromErrno(ENOENT), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ErrorFromErrno(ENOSPC), static_cast<DWORD>(ERROR_DISK_FULL));
  char buf[4];
  EXPECT_EQ(FormatMessageFromString("%1", buf, sizeof buf, nullptr), 2u);  // inserts kept without arguments
  EXPECT_EQ(FormatMessageFromString("toolong", buf, sizeof buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
