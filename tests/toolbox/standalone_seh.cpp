// Processor faults on the thread that enabled translation become error -10.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/ExceptionTranslator.h"
#include "toolbox/ToolboxTestSupport.h"

using namespace VornToolbox;
using KvxTest::DrainUserLog;
using KvxTest::Guarded;

namespace {

// Both the pointer and its target are volatile, so the compiler can neither see the null nor drop
// the write.
volatile int* volatile nowhere = nullptr;
volatile int zero = 0;
// Storing the result keeps the division from being removed as unused.
volatile int quotient = 0;

__attribute__((noinline)) void Dereference() { *nowhere = 1; }
__attribute__((noinline)) int Divide() { return 100 / zero; }

TEST(StructuredExceptions, FaultsBecomeFatalRuntimeErrors) {
  EnableStructuredExceptionTranslation(true);
  struct Case {
    void (*fault)();
    // The numbers are the Windows codes in decimal: 0xC0000005 is 3221225477 and 0xC0000094 is
    // 3221225620.
    const char* message;
  } cases[] = {
      {[] { Dereference(); }, "Access violation! Structured exception code 3221225477\r\n"},
      {[] { quotient = Divide(); }, "Divide by zero error! Structured exception code 3221225620\r\n"},
      {[] { Dereference(); },
       "Access violation! Structured exception code 3221225477\r\n"},  // again: the process lives
  };
  for (auto& c : cases) {
    KvxTest::ScopedDebugLog log;
    // Empties the log for each case, so that index 2 below is the error line of this fault.
    DrainUserLog();
    int code = Guarded([&] {
      VORN_GUARD("Error in %s.", "GuardedWork");
      c.fault();
    });
    EXPECT_EQ(code, FatalRuntimeError) << c.message;
    std::string content = log.Content();
    EXPECT_NE(content.find("Error in GuardedWork.\r\n" + std::string(c.message)), std::string::npos) << content;
    std::vector<std::string> lines = DrainUserLog();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "*** Error: Fatal runtime error. (Error code -10)");
  }
}

TEST(StructuredExceptions, FaultDuringAReportJoinsIt) {
  EnableStructuredExceptionTranslation(true);
  DrainUserLog();
  int code = Guarded([] {
    try {
      ReportError(BadInputData, "first");
    } catch (...) {
      // The fault strikes while the first error is still being handled. The caller must get the
      // first code, with the second error noted in the same report.
      Dereference();
    }
  });
  EXPECT_EQ(code, BadInputData);
  std::vector<std::string> lines = DrainUserLog();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "*** Error: Additional error occurred while reporting an error!"),
            lines.end());
}

TEST(StructuredExceptionsDeathTest, OtherThreadsKeepTheDefault) {
  // This style starts the test program afresh for the child process instead of relying on a bare
  // fork, which matters in tests that use threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        EnableStructuredExceptionTranslation(true);
        std::thread t([] { Dereference(); });
        t.join();
      },
      testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
