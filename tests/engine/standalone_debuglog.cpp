// The exported debug-log switch in a process whose log was never created.
#include "engine/EngineTestSupport.h"

using namespace KvxTest;

namespace {

class DebugLogTest : public EngineTest {};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches would count as well.
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST_F(DebugLogTest, BeginOnceThenOffAndOn) {
  ASSERT_FALSE(VornToolbox::WasDebugLogCreated());
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(_KVXCommon_SetDebugLogFileName((dir_ / "debug.log").c_str()), 0);  // a host path
  ASSERT_EQ(_KVXCommon_EnableDebugLog(1), 0);
  // Repeating a switch succeeds but writes no second marker, which is why each marker is counted
  // exactly once below.
  ASSERT_EQ(_KVXCommon_EnableDebugLog(1), 0);
  // The file cannot change while the log is open.
  EXPECT_EQ(_KVXCommon_SetDebugLogFileName(dir_.Win("other.log").c_str()), -30);
  ASSERT_EQ(_KVXCommon_EnableDebugLog(0), 0);
  ASSERT_EQ(_KVXCommon_EnableDebugLog(0), 0);
  // Only the very first enable writes the begin marker; this one, after a disable, writes the on
  // marker to the same file.
  ASSERT_EQ(_KVXCommon_EnableDebugLog(1), 0);
  ASSERT_EQ(_KVXCommon_Close(), 0);
  std::string content = ReadFile(dir_ / "debug.log");
  EXPECT_EQ(Count(content, "[BEGIN LOG]  "), 1u) << content;
  EXPECT_EQ(Count(content, "    [LOG OFF]  "), 1u);
  EXPECT_EQ(Count(content, "    [LOG ON]  "), 1u);
  EXPECT_LT(content.find("[BEGIN LOG]"), content.find("    KVX modules:"));
  // The leading line breaks in the searched text also require a blank line before each marker.
  EXPECT_LT(content.find("\r\n\r\n    [LOG OFF]"), content.find("\r\n\r\n    [LOG ON]"));
  EXPECT_NE(content.find("Cannot change the debug log file while it is open!"), std::string::npos);
}

}  // namespace
