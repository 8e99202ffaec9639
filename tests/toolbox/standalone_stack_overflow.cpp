// A stack overflow in work run with stack-overflow recovery becomes error -10
// at the recovery point, on a whole stack, and the thread goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/ExceptionTranslator.h"
#include "toolbox/ToolboxTestSupport.h"

using namespace VornToolbox;
using KvxTest::DrainUserLog;
using KvxTest::Guarded;

namespace {

const int Unbounded = 1 << 30;

__attribute__((noinline)) int Plain(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == 0) return frame[0];
  return Plain(depth - 1) + frame[0];
}

// Each level names itself in a guard and holds the output object's lock, as
// the library's reporting code does.
__attribute__((noinline)) int GuardedAndLocked(int depth) {
  VORN_GUARD("Error in %s. Depth: %d", "GuardedAndLocked", depth);
  CriticalSectionLock lock(GetOutput());
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == 0) return frame[0];
  return GuardedAndLocked(depth - 1) + frame[0];
}

void IgnoreEverything() {}

// Like an export: a guard naming it, the recovery point, the catch-all.
int RunLikeAnExport(void (*work)()) {
  return Guarded([&] {
    VORN_GUARD("Error in KVX API function: %s", "_KVXTest_Deep");
    RunWithStackOverflowRecovery(work);
  });
}

bool LockFreeForOtherThreads() {
  auto taken = std::make_shared<std::atomic<bool>>(false);
  std::thread([taken] {
    CriticalSectionLock lock(GetOutput());
    *taken = true;
  }).detach();
  for (int i = 0; i < 500 && !*taken; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return *taken;
}

// Runs work twice on this thread (the second overflow is handled alike) and
// checks the report, and that nothing the frames left hold stays held.
// `trail` is the developer line after the export's own.
void ExpectOverflowsReported(void (*work)(), const char* trail) {
  EnableStructuredExceptionTranslation(true);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("overflow " + std::to_string(round));
    KvxTest::ScopedDebugLog log;
    DrainUserLog();
    EXPECT_EQ(RunLikeAnExport(work), FatalRuntimeError);
    std::string content = log.Content();
    size_t start = content.find(std::string("Error in KVX API function: _KVXTest_Deep\r\n") + trail + "\r\n");
    EXPECT_NE(start, std::string::npos) << content.substr(0, 2000);
    EXPECT_NE(content.find("Stack overflow! Structured exception code 3221225725\r\n", start), std::string::npos);
    std::vector<std::string> lines = DrainUserLog();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "*** Error: Fatal runtime error. (Error code -10)");
    EXPECT_TRUE(LockFreeForOtherThreads());
    VornOutput* out = GetOutput();
    EXPECT_EQ(out->GetExceptionCount(), 0u);
    EXPECT_EQ(out->GetTranslatorCount(), 0u);
    EXPECT_EQ(std::uncaught_exceptions(), 0);
    EXPECT_EQ(GetErrorCode(), 0);
  }
  // The thread goes on: an ordinary error and an access violation are
  // reported as before.
  EXPECT_EQ(RunLikeAnExport([] { ReportError(BadInputData, "after the overflows"); }), BadInputData);
  EXPECT_EQ(RunLikeAnExport([] { *static_cast<volatile int*>(nullptr) = 1; }), FatalRuntimeError);
  DrainUserLog();
}

TEST(StackOverflow, BecomesFatalRuntimeErrorAtTheRecoveryPoint) {
  SCOPED_TRACE("plain recursion");
  ExpectOverflowsReported([] { Plain(Unbounded); }, "Stack overflow! Structured exception code 3221225725");
}

TEST(StackOverflow, GuardedWorkUnwindsWithItsTrail) {
  ExpectOverflowsReported(
      [] {
        ExceptionReporter reporter(&IgnoreEverything);
        GuardedAndLocked(Unbounded);
      },
      "Error in GuardedAndLocked. Depth: 1073741824");
}

TEST(StackOverflow, OnAnotherThreadThatTranslates) {
  std::thread([] { ExpectOverflowsReported([] { Plain(Unbounded); }, "Stack overflow! Structured exception code 3221225725"); })
      .join();
}

struct ExhaustOnUnwind {
  ~ExhaustOnUnwind() { Plain(Unbounded); }
};

TEST(StackOverflow, DuringAReportJoinsIt) {
  EnableStructuredExceptionTranslation(true);
  struct Case {
    const char* name;
    void (*work)();
  } cases[] = {
      {"in a catch handler",
       [] {
         try {
           ReportError(BadInputData, "first");
         } catch (...) {
           Plain(Unbounded);
         }
       }},
      {"in a destructor while the error unwinds",
       [] {
         ExhaustOnUnwind exhaust;
         ReportError(BadInputData, "first");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrainUserLog();
    EXPECT_EQ(RunLikeAnExport(c.work), BadInputData);
    std::vector<std::string> lines = DrainUserLog();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "*** Error: Additional error occurred while reporting an error!"),
              lines.end());
    // The run time no longer counts the exception of the frames that were left.
    EXPECT_EQ(std::uncaught_exceptions(), 0);
    EXPECT_FALSE(std::current_exception());
    EXPECT_EQ(GetOutput()->GetExceptionCount(), 0u);
  }
}

}  // namespace
