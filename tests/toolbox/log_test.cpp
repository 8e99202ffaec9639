/*
 * Checks the two outputs of the toolbox log, the debug log file and the queue of user messages,
 * together with progress reporting. User messages go to both: the file shows them with a "> "
 * prefix, and the queue is read by cursor or emptied with DrainUserLog. Logging mode, timestamps,
 * queue and callback belong to the process, so the fixture drains old messages first, and tests
 * that change a setting put it back.
 */
#include <gtest/gtest.h>

#include <regex>

#include "resources/StringIds.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"
#include "toolbox/SharedGlobalData.h"
#include "toolbox/ToolboxTestSupport.h"

using namespace VornToolbox;
using KvxTest::DrainUserLog;
using KvxTest::Guarded;
using Lines = std::vector<std::string>;

namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { DrainUserLog(); }
  // Repeated here because a test that stops early would leave timestamps on for the next one.
  void TearDown() override { SetTimestampEveryLine(false); }
};

TEST_F(LogTest, LineEndsBecomeCrLf) {
  KvxTest::ScopedDebugLog log;
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {{"abc", "abc\r\n"},     {"abc\n", "abc\r\n"}, {"abc\r", "abc\r\n"},
               {"abc\r\n", "abc\r\n"}, {"", "\r\n"},         {"a\nb", "a\nb\r\n"}};
  std::string expected;
  for (auto& c : cases) {
    // The log is not reopened between cases, so expected grows along with the file. At most one
    // line end is taken from the end of a text before CR LF is added, and the LF inside "a\nb"
    // stays bare.
    AddMessageToDebugLog("%s", c.text);
    expected += c.written;
  }
  EXPECT_EQ(log.Content(), expected);
}

TEST_F(LogTest, UserLinesStandApartInBlocks) {
  KvxTest::ScopedDebugLog log;
  AddMessageToDebugLog("first");
  AddUserLogMessage(0, "one");
  AddUserLogMessage(0, "two");
  AddMessageToDebugLog("last");
  // A blank line opens the block of user lines; none stands between them or after the last.
  EXPECT_EQ(log.Content(), "first\r\n\r\n> one\r\n> two\r\nlast\r\n");
  EXPECT_EQ(DrainUserLog(), (Lines{"one", "two"}));
}

TEST_F(LogTest, TimestampsPrefixEveryLine) {
  KvxTest::ScopedDebugLog log;
  AddMessageToDebugLog("first");
  SetTimestampEveryLine(true);
  AddMessageToDebugLog("plain");
  AddUserLogMessage(0, "user");
  SetTimestampEveryLine(false);
  DrainUserLog();
  // The blank line that opens the user block gets a timestamp of its own.
  std::regex re(R"(first\r\n\[\d+\.\d{6}\] plain\r\n\[\d+\.\d{6}\] \r\n\[\d+\.\d{6}\] > user\r\n)");
  EXPECT_TRUE(std::regex_match(log.Content(), re)) << log.Content();
}

TEST_F(LogTest, ReopeningAppendsAndPathIsFixedWhileOpen) {
  KvxTest::ScopedDebugLog log;
  AddMessageToDebugLog("one");
  EnableDebugLog(true);  // already open: one handle
  AddMessageToDebugLog("two");
  EnableDebugLog(false);
  EXPECT_FALSE(IsDebugLogOpen());
  EnableDebugLog(true);
  AddMessageToDebugLog("three");
  EXPECT_TRUE(WasDebugLogCreated());
  EXPECT_EQ(log.Content(), "one\r\ntwo\r\nthree\r\n");
  // The path cannot be changed while the log is open, and the refused call leaves the old path in
  // place.
  EXPECT_EQ(Guarded([] { SetDebugLogFile("Z:\\tmp\\other.log"); }), ImproperCall);
  EXPECT_EQ(GetOutput()->GetDebugLogPath(), log.WinPath());
  Lines lines = DrainUserLog();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "*** Error: Improper function call or command line argument. (Error code -30)");
}

TEST_F(LogTest, OpeningAMissingFolderFailsWithThePath) {
  // Closed first, because SetDebugLogFile refuses a new path while the log is open.
  EnableDebugLog(false);
  std::string path = "Z:\\nonexistent-kvx-folder\\sub\\debug.log";
  SetDebugLogFile(path.c_str());
  EXPECT_EQ(Guarded([] { EnableDebugLog(true); }), WindowsSdkError);
  Lines lines = DrainUserLog();
  // Creating (first opening in the process) or opening, by whether it was created before.
  std::string line = std::string(WasDebugLogCreated() ? "There was an error opening the debug log: "
                                                      : "There was an error creating the debug log: ") +
                     path;
  EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
  // The system's message is queued with its own CR LF still attached.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "The system cannot find the path specified.\r\n"), lines.end());
  EXPECT_FALSE(IsDebugLogOpen());
}

TEST_F(LogTest, CursorsFollowTheQueue) {
  VornOutput* out = GetOutput();
  EXPECT_EQ(GetNextUserLogMessage(), nullptr);
  AddUserLogMessage(0, "a");
  EXPECT_STREQ(GetNextUserLogMessage(), "a");
  // Null means nothing new for now; the cursor picks up again with the next message.
  EXPECT_EQ(GetNextUserLogMessage(), nullptr);
  AddUserLogMessage(0, "b");
  EXPECT_STREQ(GetNextUserLogMessage(), "b");

  // Messages queued while an error is recorded are what GetNextLogMessage gives.
  out->SetErrorCode(BadInputData);
  out->PushUserLogMessage("during");
  // Clearing the error code does not clear the cursor, so "during" can still be read afterwards.
  out->SetErrorCode(0);
  EXPECT_STREQ(out->GetNextLogMessage(), "during");
  EXPECT_EQ(out->GetNextLogMessage(), nullptr);
  out->PushUserLogMessage("after");  // no error: the cursor is cleared
  EXPECT_EQ(out->GetNextLogMessage(), nullptr);
  DrainUserLog();
}

TEST_F(LogTest, UserLogCannotBeReadInOutputMode) {
  VornOutput* out = GetOutput();
  out->SetLoggingMode(OutputUserLogMessages);
  testing::internal::CaptureStdout();
  AddUserLogMessage(0, "printed");
  int code = Guarded([] { GetNextUserLogMessage(); });
  // Restored before the checks, since DrainUserLog and later tests need the queue and reading it
  // in output mode is an error.
  out->SetLoggingMode(QueueUserLogMessages);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, ImproperCall);
  EXPECT_NE(printed.find("printed\n"), std::string::npos);
  // Only the error report was queued.
  Lines lines = DrainUserLog();
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "printed"), lines.end());
  EXPECT_FALSE(lines.empty());
}

std::vector<std::tuple<std::string, uint32_t, uint32_t>> calls;
extern "C" void Record(const char* message, uint32_t value, uint32_t range) {
  calls.emplace_back(message, value, range);
}

TEST_F(LogTest, ProgressReachesTheCallbackAndThePoll) {
  calls.clear();
  SetCProgressCallback(Record);
  SetProgress(3, 10, 0, "copying");
  // A non-zero id names a string resource into which the text is inserted; with 0 the text is
  // passed on as it is.
  SetProgress(4, 10, StringId::ErrorAccessingFile, "a.txt");
  SetCProgressCallback(nullptr);
  // Without a callback the state for GetProgress is still updated, so the poll below sees this
  // call and not the last recorded one.
  SetProgress(5, 10, 0, "quiet");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], std::make_tuple(std::string("copying"), 3u, 10u));
  EXPECT_EQ(calls[1], std::make_tuple(std::string("Error accessing file \"a.txt\"."), 4u, 10u));
  uint32_t value = 0, range = 0;
  const char* text = GetProgress(&value, &range);
  EXPECT_STREQ(text, "quiet");
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(range, 10u);
  // The polled text is a copy: a later update does not change it.
  std::string before = text;
  SetProgress(6, 10, 0, "later");
  EXPECT_EQ(std::string(text), before);
}

}  // namespace
