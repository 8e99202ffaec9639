// A front end's progress callback that overflows the stack during an export:
// the error is -10's report, the export fails, and the process goes on.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "engine/DistKitRecorder.h"
#include "engine/EngineTestSupport.h"
#include "toolbox/ErrorContext.h"

using namespace KvxTest;

namespace {

__attribute__((noinline)) int Deep(int depth) {
  VORN_GUARD("Error in %s. Depth: %d", "Deep", depth);
  VornToolbox::CriticalSectionLock lock(VornToolbox::GetOutput());
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == 0) return frame[0];
  return Deep(depth - 1) + frame[0];
}

void OverflowingProgress(int, int, const char*, int) { Deep(1 << 30); }

class StackOverflowTest : public EngineTest {
 protected:
  StackOverflowTest() {
    for (const char* name : {"RIZerurodi1033.msi", "MergeMod.dll", "ZQVornUtils.msm", "VURurur.bin", "instmsiw.exe"})
      WriteFile(dir_ / (std::string("data/") + name), name);
    WriteFile(dir_ / "data/VURurur.ini", "[Installer]\r\nTitle=\r\nPackage=\r\n");
  }
  int AddFile() {
    return _KVXBuildDevPart_AddFile("Z:\\src\\app.exe", "INSTALLDIR", "app.exe", "", "", "", 0, 0, nullptr);
  }
  KitRecorder kit;
};

// True when another thread can poll the progress within five seconds.
bool ProgressPollable() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([done] {
    int value = 0, range = 0;
    if (_KVXCommon_YWGetProgress(&value, &range, nullptr, nullptr) == 0) *done = true;
  }).detach();
  for (int i = 0; i < 500 && !*done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return *done;
}

TEST_F(StackOverflowTest, CallbackOverflowFailsTheExportAndTheProcessGoesOn) {
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(_KVXConfig_SetDistributionLanguage(1033), 0);
  ASSERT_EQ(_KVXConfig_SetBuildDir(dir_.Win("build").c_str()), 0);
  ASSERT_EQ(_KVXConfig_SetBuildMode(0), 0);
  ASSERT_EQ(_KVXBuildDevPart_Open(), 0);
  ASSERT_EQ(_KVXBuildDevPart_SetFileNames("app.msi", "app.cab"), 0);
  ASSERT_EQ(_KVXCommon_SetCProgressCallback(OverflowingProgress), 0);
  for (int round = 1; round <= 2; ++round) {  // the second overflow on the thread is handled alike
    SCOPED_TRACE("overflow " + std::to_string(round));
    ScopedDebugLog log;
    DrainUserLog();
    EXPECT_LT(AddFile(), 0);  // the kit, stopped by the failed callback, fails the call
    EXPECT_NE(log.Content().find("Stack overflow! Structured exception code 3221225725"), std::string::npos)
        << log.Content();
    EXPECT_TRUE(Contains(DrainUserLog(), "*** Error: Fatal runtime error. (Error code -10)"));
    EXPECT_TRUE(ProgressPollable());
  }
  ASSERT_EQ(_KVXCommon_SetCProgressCallback(nullptr), 0);
  EXPECT_EQ(AddFile(), 0);
  EXPECT_EQ(_KVXCommon_Close(), 0);
}

}  // namespace
