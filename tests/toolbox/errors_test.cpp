/*
 * Follows errors from the place that raises them to the handler that turns them into a code. A
 * test runs its code in Guarded, where HandleException returns the code and writes the report, and
 * then compares that code with the drained user log and the debug log. Guards add context lines as
 * an exception passes them, and translators turn foreign exceptions into reported errors. Queued
 * messages and an abort request can outlast a test, so the fixture clears both before each one.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "resources/StringIds.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/ExceptionTranslator.h"
#include "toolbox/Log.h"
#include "toolbox/ToolboxTestSupport.h"

using namespace VornToolbox;
using KvxTest::DrainUserLog;
using KvxTest::Guarded;
using Lines = std::vector<std::string>;

namespace {

void Inner() {
  // A guard with a literal text adds its line to the debug log only. One with a string id, as in
  // Outer, reaches the user log as well.
  VORN_GUARD("Error in %s.", "Inner");
  ReportError(ImproperCall, "     bad thing %d", 5);
}

void Outer() {
  VORN_GUARD("Error in %s.", "Outer");
  VORN_GUARD(StringId::ErrorCreatingDirectory, "C:\\x");
  Inner();
}

class ErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DrainUserLog();
    ClearAbort();
  }
};

TEST_F(ErrorsTest, ReportUnderNestedGuardsHasFrameAndTrail) {
  KvxTest::ScopedDebugLog log;
  AddMessageToDebugLog("start");
  EXPECT_EQ(Guarded(Outer), ImproperCall);
  // Outer's and Inner's own lines and the "bad thing" detail are missing here, because they are
  // meant for the debug log alone.
  EXPECT_EQ(
      DrainUserLog(),
      (Lines{" ", "**************", "*** Error: Improper function call or command line argument. (Error code -30)",
             "Error creating directory \"C:\\x\".", "*** End Error Report", "**************", " "}));
  // Lines marked with "> " are those that also went to the user log. The string-id context comes
  // first, although its guard is the inner one in Outer. The unmarked lines follow from the
  // outermost guard to the text of the raise itself.
  EXPECT_EQ(log.Content(),
            "start\r\n"
            "\r\n"
            ">  \r\n"
            "> **************\r\n"
            "> *** Error: Improper function call or command line argument. (Error code -30)\r\n"
            "> Error creating directory \"C:\\x\".\r\n"
            "Error in Outer.\r\n"
            "Error in Inner.\r\n"
            "     bad thing 5\r\n"
            "\r\n"
            "> *** End Error Report\r\n"
            "> **************\r\n"
            ">  \r\n");
  // Handling the exception also clears the recorded error, so the next call can't return a stale
  // code.
  EXPECT_EQ(GetErrorCode(), 0);
  // The next call starts clean.
  EXPECT_EQ(Guarded([] {}), 0);
  EXPECT_TRUE(DrainUserLog().empty());
}

TEST_F(ErrorsTest, NormalReturnAddsNothing) {
  KvxTest::ScopedDebugLog log;
  // Guards write only when an exception leaves their scope, so a normal return must leave both
  // logs empty.
  EXPECT_EQ(Guarded([] {
              VORN_GUARD("Error in %s.", "Outer");
              VORN_GUARD(StringId::ErrorAddingFile, "file");
            }),
            0);
  EXPECT_TRUE(DrainUserLog().empty());
  EXPECT_EQ(log.Content(), "");
}

TEST_F(ErrorsTest, SecondRaiseJoinsTheFirstReport) {
  int code = Guarded([] {
    try {
      ReportError(DataNotFound, "first");
    } catch (const VornOutput::PrivateException&) {
      ReportError(BadInputData, "second");  // returns: an error is recorded
      // Rethrows the first exception. Its code, -32, is the one the caller gets, while the second
      // report only adds a line to the same frame.
      throw;
    }
  });
  EXPECT_EQ(code, DataNotFound);
  Lines log = DrainUserLog();
  ASSERT_GE(log.size(), 5u);
  // Entries 0 and 1 are the blank line and the row of stars, so the headline is at index 2.
  EXPECT_EQ(log[2], "*** Error: A file, directory, or other piece of data could not be found. (Error code -32)");
  EXPECT_NE(std::find(log.begin(), log.end(), "*** Error: Additional error occurred while reporting an error!"),
            log.end());
}

TEST_F(ErrorsTest, CodeWithoutMessageUsesTheMissingResourceText) {
  EXPECT_EQ(Guarded([] { ReportErrorCode(-7); }), -7);
  Lines log = DrainUserLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[2],
            "*** Error: See details below. (Error code -7)  --> WARNING - Missing resource for this error code!!!");
}

TEST_F(ErrorsTest, AbortIsReportedWithItsOwnFrame) {
  KvxTest::ScopedDebugLog log;
  RequestAbort();
  EXPECT_TRUE(IsAbortRequested());
  EXPECT_EQ(Guarded([] {
              VORN_GUARD(StringId::ErrorAccessingFile, "file");
              CheckAbort();
            }),
            AbortRequested);
  // Nothing here calls ClearAbort: handling the abort has reset the request, or every later
  // CheckAbort would raise again.
  EXPECT_FALSE(IsAbortRequested());
  // An abort gets a shorter frame than an error, with no code and no closing "End Error Report"
  // line.
  EXPECT_EQ(DrainUserLog(), (Lines{" ", "**************", "*** Abort requested.", "**************", " "}));
  // The context line reached the debug log only.
  EXPECT_NE(log.Content().find("> Error accessing file \"file\".\r\n"), std::string::npos);
}

TEST_F(ErrorsTest, DeferredTeardownReturnsTheFirstError) {
  int code = Guarded([] {
    try {
      ReportError(DataNotFound, "first");
    } catch (...) {
      // Keeps the error pending and lets the code go on, as a teardown must that still has other
      // things to release.
      DeferException();
    }
    try {
      ReportError(InternalError, "second");
    } catch (...) {
      DeferException();
    }
    RequestAbort();
    // If this raised, the abort would take the place of the error that started the teardown, and
    // the code below would not be DataNotFound.
    CheckAbort();  // nothing while the error is pending
    ThrowPendingError();
  });
  EXPECT_EQ(code, DataNotFound);
  Lines log = DrainUserLog();
  // Exactly one such line: the second deferred error is noted once, and neither the skipped abort
  // nor the final throw adds another.
  EXPECT_EQ(std::count(log.begin(), log.end(), "*** Error: Additional error occurred while reporting an error!"), 1);
  ClearAbort();
}

TEST_F(ErrorsTest, UnknownExceptionBecomesMinusOne) {
  // An int has no base class to catch it by and no translator is registered, so only the catch-all
  // result, -1, is left.
  EXPECT_EQ(Guarded([] { throw 42; }), UnknownException);
  Lines log = DrainUserLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[2], "*** Error: Caught an exception of an unknown type. (Error code -1)");
}

TEST_F(ErrorsTest, WindowsErrorCarriesTheSystemText) {
  KvxTest::ScopedDebugLog log;
  EXPECT_EQ(Guarded([] { ReportWindowsError(2, "CreateFile"); }), WindowsSdkError);
  Lines lines = DrainUserLog();
  ASSERT_GE(lines.size(), 4u);
  // The system's text brings its own line break, which stays in the queued message. The other
  // lines in the user log have none.
  EXPECT_EQ(lines[3], "The system cannot find the file specified.\r\n");
  EXPECT_NE(log.Content().find("Windows function CreateFile returned an error. Error code: 2\r\n"), std::string::npos);
}

// A sibling library's failure names a full disk in the user log; its other
// codes stay in the debug log alone.
TEST_F(ErrorsTest, ToolFailureNamesAFullDisk) {
  // 112 and 39 are the two Windows codes for a full disk, ERROR_DISK_FULL and
  // ERROR_HANDLE_DISK_FULL. The other three must not be shown to the user as a lack of space.
  const struct {
    int result;
    bool namesFullDisk;
  } cases[] = {{112, true}, {39, true}, {87, false}, {26040, false}, {-5, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.result);
    KvxTest::ScopedDebugLog log;
    EXPECT_EQ(Guarded([&] { ReportToolFailure("zmdkClose", c.result); }), InternalToolError);
    Lines lines = DrainUserLog();
    bool named = false;
    // Either wording counts, the toolbox's own or the system's.
    for (const std::string& line : lines)
      named = named || line.find("The disk is full") != std::string::npos ||
              line.find("There is not enough space on the disk.") != std::string::npos;
    EXPECT_EQ(named, c.namesFullDisk);
    EXPECT_NE(log.Content().find("zmdkClose returned error code " + std::to_string(c.result)), std::string::npos);
  }
}

// Translators -----------------------------------------------------------

void TranslateRuntimeError() {
  try {
    // Rethrows the exception being handled in order to learn its type, so a translator may run
    // only inside a catch block. A type it doesn't know leaves through this same throw, which
    // tells the caller that it declined.
    throw;
  } catch (const std::runtime_error& e) {
    ReportError(ToolOrLibraryError, "runtime error: %s", e.what());
  }
}

// Declines every exception, to show that the search goes on past it.
void TranslateNothing() { throw; }

TEST_F(ErrorsTest, TranslatorOfAnUnwoundGuardIsStillAsked) {
  int code = Guarded([] {
    // The reporter is destroyed by the unwinding before Guarded's catch block runs. Its entry has
    // to stay until the report is written, or the runtime_error would come out as unknown.
    ExceptionReporter reporter(TranslateRuntimeError);
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(code, ToolOrLibraryError);
  EXPECT_EQ(GetOutput()->GetTranslatorCount(), 0u);  // purged by the flush
  DrainUserLog();
}

TEST_F(ErrorsTest, NestedReportersShareOneEntry) {
  VornOutput* out = GetOutput();
  {
    ExceptionReporter a(TranslateRuntimeError);
    {
      ExceptionReporter b(TranslateRuntimeError);
      // The same function registered twice is one entry with a count, which goes 1, 2, 1 and is
      // removed at 0. No exception is in flight here, so leaving the scope releases it at once.
      ASSERT_EQ(out->GetTranslatorCount(), 1u);
      EXPECT_EQ(out->GetTranslatorRefCount(0), 2u);
    }
    EXPECT_EQ(out->GetTranslatorRefCount(0), 1u);
  }
  EXPECT_EQ(out->GetTranslatorCount(), 0u);
}

TEST_F(ErrorsTest, UnrecognisedExceptionPassesEveryTranslator) {
  int code = Guarded([] {
    ExceptionReporter a(TranslateNothing);
    ExceptionReporter b(TranslateRuntimeError);
    throw std::logic_error("nobody knows me");
  });
  // Both translators are asked and both decline, so the result is the one for an exception nobody
  // knows.
  EXPECT_EQ(code, UnknownException);
  code = Guarded([] {
    ExceptionReporter a(TranslateNothing);
    ExceptionReporter b(TranslateRuntimeError);
    throw std::runtime_error("b knows me");
  });
  // One translator declining must not end the search: the other still claims the runtime_error.
  EXPECT_EQ(code, ToolOrLibraryError);
  DrainUserLog();
}

// Another thread raises and handles its own error while this one holds an
// exception its translator has yet to claim: this thread's trail and the
// translator of its unwound guard stay for its own report.
TEST_F(ErrorsTest, AnotherThreadsReportLeavesThisOneAlone) {
  KvxTest::ScopedDebugLog log;
  int code = 0;
  try {
    VORN_GUARD("Error in %s.", "Mine");
    ExceptionReporter reporter(TranslateRuntimeError);
    throw std::runtime_error("mine");
  } catch (...) {
    // Started inside the catch block and joined there, so the other thread's whole report falls
    // between this thread's unwinding and its HandleException.
    std::thread([] {
      // The error in flight on the first thread must not show as an error on this one.
      EXPECT_EQ(GetErrorCode(), 0);
      EXPECT_EQ(Guarded([] { ReportError(ImproperCall, "     theirs"); }), ImproperCall);
    }).join();
    code = HandleException();
  }
  EXPECT_EQ(code, ToolOrLibraryError);
  std::string content = log.Content();
  EXPECT_NE(content.find("     theirs\r\n"), std::string::npos);
  // The guard's line stands directly before the translated error, so the trail gathered during
  // unwinding was neither lost nor mixed with the other thread's.
  EXPECT_NE(content.find("Error in Mine.\r\nruntime error: mine\r\n"), std::string::npos) << content;
  DrainUserLog();
}

}  // namespace
