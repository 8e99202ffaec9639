// A front end with a window: the sample job runs on a worker thread while the
// window's thread polls the progress, drains the user log and presses
// Cancel, also while a progress callback waits for it; then a new job runs in
// the same process. And opening and closing while a poller runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KvxCommon.h"
#include "engine/EngineTestSupport.h"
#include "platform/Files.h"
#include "support/TestSupport.h"

using namespace KvxTest;

namespace {

// How long a waiting callback gives the other thread before the test fails
// (a lock held across the callback never lets it answer).
constexpr auto HandOverDeadline = std::chrono::seconds(30);

std::function<void(int value, int range, const char* message)> onProgress;

void ProgressTrampoline(int value, int range, const char* message, int) {
  if (onProgress) onProgress(value, range, message);
}

bool IsRefusal(int result) { return result == KVX_INCORRECT_CALL_ORDER || result == KVX_UNKNOWN_INTERNAL_ERROR; }

// The window's thread: polls the progress and drains the user log without a
// pause, and runs the tasks handed to it.
class Poller {
 public:
  Poller() : thread_([this] { Loop(); }) {}
  ~Poller() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    thread_.join();
  }

  // Runs the task on the poller's thread and waits for it; false when it did
  // not end in time.
  bool Run(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!done_changed_.wait_for(lock, HandOverDeadline, [this] { return done_; })) return false;
    task_ = std::move(task);
    done_ = false;
    return done_changed_.wait_for(lock, HandOverDeadline, [this] { return done_; });
  }

  // Every line queued so far, drained on the poller's thread.
  void DrainAll() {
    ASSERT_TRUE(Run([this] {
      while (DrainOne()) {
      }
    }));
  }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        task.swap(task_);
      }
      if (task) {
        task();
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        done_changed_.notify_all();
      }
      PollProgress();
      DrainOne();
    }
  }

  void PollProgress() {
    int value = -1, range = -1, reserved = -1;
    VARIANT message;
    VariantInit(&message);
    int result = _KVXCommon_YWGetProgress(&value, &range, &message, &reserved);
    EXPECT_TRUE(result == 0 || IsRefusal(result)) << result;
    VariantClear(&message);
  }

  bool DrainOne() {
    VARIANT v;
    VariantInit(&v);
    int result = _KVXCommon_GetNextLogMessage(&v);
    EXPECT_TRUE(result == 0 || IsRefusal(result)) << result;
    if (result != 0 || v.vt != VT_BSTR) return false;
    std::string line = BstrText(v);
    VariantClear(&v);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    return true;
  }

  std::mutex mutex_;
  std::condition_variable done_changed_;
  std::function<void()> task_;
  bool done_ = true;
  bool stop_ = false;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// The first call of a job that did not return 0.
struct JobResult {
  int result = 0;
  std::string call;
};

#define JOB_CALL(expr)                         \
  do {                                         \
    int result_ = (expr);                      \
    if (result_ != 0) return {result_, #expr}; \
  } while (0)

class ThreadsTest : public ::testing::Test {
 protected:
  ThreadsTest()
      : registry_("KVX_REGISTRY", work_ / "registry.reg"),
        drives_("KVX_DRIVES", "M=" KVX_SOURCE_DIR "/sample:fixed;D=" KVX_BUILD_DIR "/sample/cd:cdrom;E=" KVX_BUILD_DIR
                              "/sample/fixed:fixed"),
        mutexDir_("KVX_MUTEX_DIR", work_.Path()) {
    Win::ReloadDriveMap();
    WriteFile(work_ / "registry.reg", ReadFile(KVX_SOURCE_DIR "/sample/registry.reg"));
    WriteFile(work_ / "data/KVXInfo.xml", ReadFile(KVX_SOURCE_DIR "/sample/KVXInfo.xml"));
    // The engine lives in this program: the kit and the uniquifier are
    // found in the data folder.
    for (const char* kit : {"libRoVavOvovOdi.so", "libZOZevadevi.so"})
      EXPECT_EQ(symlink((KVX_BUILD_DIR "/lib/" + std::string(kit)).c_str(), (work_ / "data/" + kit).c_str()), 0);
  }
  ~ThreadsTest() override {
    onProgress = nullptr;
    _KVXCommon_Close();
  }

  int OpenInstance() { return _KVXCommon_Open(KVX_API_VERSION, (work_ / "data").c_str(), KVX_BUILD_DIR "/data"); }

  // The sample's job, call by call, into a build directory of its own.
  JobResult Job() {
    std::string build = work_ / ("out" + std::to_string(++jobs_));
    JOB_CALL(OpenInstance());
    JOB_CALL(_KVXCommon_SetDebugLogFileName((work_ / "debug.log").c_str()));
    JOB_CALL(_KVXCommon_EnableDebugLog(1));
    JOB_CALL(_KVXCommon_SetCProgressCallback(ProgressTrampoline));
    JOB_CALL(_KVXConfig_SetDeveloperLanguage(1033));
    JOB_CALL(_KVXConfig_SetDistributionLanguage(1033));
    JOB_CALL(_KVXConfig_SetBuildDir(build.c_str()));
    JOB_CALL(_KVXConfig_SetBuildMode(1));
    JOB_CALL(_KVXConfig_SetReadme("M:\\readme.rtf"));
    JOB_CALL(_KVXConfig_SetCustomLicense("M:\\devpart\\license.txt"));
    JOB_CALL(_KVXProdInfoList_Open());
    JOB_CALL(_KVXProdInfoList_Close());
    JOB_CALL(_KVXDistBuildList_Open());
    JOB_CALL(_KVXDistBuildList_AddProduct("SampleViewer", "Full"));
    JOB_CALL(_KVXDistBuildList_Close());
    JOB_CALL(_KVXBuildDevPart_Open());
    JOB_CALL(_KVXBuildDevPart_SetFileNames("SampleApp.msi", "SampleApp.cab"));
    JOB_CALL(_KVXBuildDevPart_SetDefaultInstallDir("ProgramFilesFolder", "Kvx Sample\\Sample App"));
    JOB_CALL(_KVXBuildDevPart_SetUpgradeInfo("{5A3D1C20-7B44-4E1A-9C51-0A1B2C3D4E21}", "1.0.0"));
    JOB_CALL(_KVXBuildDevPart_SetOtherProperties("Kvx Sample", "Sample App", "Kvx Sample support",
                                                 "http://example.invalid/help", "http://example.invalid/about",
                                                 "The developer part of the sample", 1));
    VARIANT key;
    VariantInit(&key);
    JOB_CALL(_KVXBuildDevPart_AddFile("M:\\devpart\\app.txt", "", "app.txt", nullptr, nullptr, nullptr, 0, 0, &key));
    VariantClear(&key);
    JOB_CALL(_KVXBuildDevPart_Close());
    JOB_CALL(_KVXBuildDist_Open("{5A3D1C20-7B44-4E1A-9C51-0A1B2C3D4E30}", "1.0"));
    JOB_CALL(_KVXBuildDist_SetVolumeInfo("Volume[Volume]", "Sample Disc [Volume]"));
    JOB_CALL(_KVXBuildDist_SetMediaSpanning(1, 64));
    JOB_CALL(_KVXDistCopyList_Open());
    int count = _KVXDistCopyList_GetCount();
    if (count < 0) return {count, "_KVXDistCopyList_GetCount()"};
    for (int i = 0; i < count; ++i) JOB_CALL(_KVXDistCopyList_CopyItem(i, 0, nullptr));
    JOB_CALL(_KVXDistCopyList_Close());
    JOB_CALL(_KVXBuildDist_Build());
    if (_KVXBuildDist_GetVolumeCount() != 2) return {-1, "_KVXBuildDist_GetVolumeCount() != 2"};
    return {};
  }

  // Closes what a job left open, after the poller took the whole user log.
  void EndJob(Poller& poller) {
    EXPECT_EQ(_KVXBuildDist_Close(), 0);
    poller.DrainAll();
    EXPECT_EQ(_KVXCommon_Close(), 0);
  }

  TempDir work_;
  ScopedEnv registry_, drives_, mutexDir_;
  int jobs_ = 0;
};

// What the poller does while a callback waits for it: it reads the progress
// the callback shows, reads the log, aborts, and is refused every call that
// is not meant for a second thread, none of which touches the running call.
void WhileTheCallbackWaits(int value, int range, const std::string& message) {
  int polledValue = -1, polledRange = -1, reserved = -1;
  VARIANT text;
  VariantInit(&text);
  EXPECT_EQ(_KVXCommon_YWGetProgress(&polledValue, &polledRange, &text, &reserved), 0);
  EXPECT_EQ(polledValue, value);
  EXPECT_EQ(polledRange, range);
  EXPECT_EQ(BstrText(text), message);
  VariantClear(&text);
  VARIANT line;
  VariantInit(&line);
  EXPECT_EQ(_KVXCommon_GetNextLogMessage(&line), 0);
  VariantClear(&line);
  EXPECT_EQ(_KVXCommon_Abort(), 0);
  // After the abort: a refused call must not clear it.
  EXPECT_EQ(_KVXConfig_SetBuildMode(0), KVX_INCORRECT_CALL_ORDER);
  EXPECT_EQ(_KVXCommon_Open(KVX_API_VERSION, "/", "/"), KVX_INCORRECT_CALL_ORDER);
  EXPECT_EQ(_KVXCommon_Close(), KVX_INCORRECT_CALL_ORDER);
  EXPECT_EQ(_KVXCommon_SetCProgressCallback(nullptr), KVX_INCORRECT_CALL_ORDER);
}

TEST_F(ThreadsTest, CallbackThatWaitsForThePollerAndItsAbortReturns) {
  Poller poller;
  std::atomic<int> callbacks{0};
  bool answered = false;
  std::thread worker([&] {
    onProgress = [&](int value, int range, const char* message) {
      if (callbacks++ != 0) return;
      std::string text = message;
      answered = poller.Run([=] { WhileTheCallbackWaits(value, range, text); });
    };
    JobResult aborted = Job();
    EXPECT_EQ(aborted.result, KVX_ABORT_REQUESTED) << aborted.call;
    EndJob(poller);
    onProgress = nullptr;
    JobResult whole = Job();
    EXPECT_EQ(whole.result, 0) << whole.call;
    EndJob(poller);
  });
  worker.join();
  EXPECT_TRUE(answered);
  EXPECT_GT(callbacks.load(), 0);
  int aborts = 0;
  for (const std::string& line : poller.Lines()) aborts += line == "*** Abort requested." ? 1 : 0;
  EXPECT_EQ(aborts, 1);
  // Each refusal names itself and the call that ran.
  std::string log = ReadFile(work_ / "debug.log");
  for (const char* refused :
       {"_KVXConfig_SetBuildMode", "_KVXCommon_Open", "_KVXCommon_Close", "_KVXCommon_SetCProgressCallback"})
    EXPECT_NE(log.find("Function " + std::string(refused) + " cannot be called while _KVX"), std::string::npos)
        << refused;
}

// Aborts at moments spread over the whole job, counted in progress updates:
// from inside the callback, or handed over to the poller while the callback
// waits. Each aborted call returns -100 and nothing before it fails; the
// report of each abort reaches the poller once; then a whole job builds.
TEST_F(ThreadsTest, AbortAtManyMomentsThenAWholeJobBuilds) {
  Poller poller;
  int total = 0;
  std::thread([&] {
    onProgress = [&](int, int, const char*) { ++total; };
    JobResult whole = Job();
    EXPECT_EQ(whole.result, 0) << whole.call;
    EndJob(poller);
  }).join();
  ASSERT_GT(total, 10);

  constexpr int Moments = 19;
  for (int m = 0; m < Moments; ++m) {
    const int at = 1 + m * (total - 1) / (Moments - 1);
    const bool handOver = m % 2 == 1;
    SCOPED_TRACE("abort at progress update " + std::to_string(at) + (handOver ? " by the poller" : " by the callback"));
    std::thread([&] {
      int seen = 0;
      onProgress = [&](int, int, const char*) {
        if (++seen != at) return;
        if (handOver)
          EXPECT_TRUE(poller.Run([] { EXPECT_EQ(_KVXCommon_Abort(), 0); }));
        else
          EXPECT_EQ(_KVXCommon_Abort(), 0);
      };
      JobResult aborted = Job();
      EXPECT_EQ(aborted.result, KVX_ABORT_REQUESTED) << aborted.call;
      EXPECT_GE(seen, at);
      EndJob(poller);
    }).join();
  }
  std::thread([&] {
    onProgress = nullptr;
    JobResult whole = Job();
    EXPECT_EQ(whole.result, 0) << whole.call;
    EndJob(poller);
  }).join();

  int reports = 0;
  for (const std::string& line : poller.Lines()) reports += line == "*** Abort requested." ? 1 : 0;
  EXPECT_EQ(reports, Moments);
}

// The poller's refusals while the instance opens and closes change nothing of
// the main thread's calls.
TEST_F(ThreadsTest, OpenAndCloseWhileAPollerRuns) {
  Poller poller;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(OpenInstance(), 0);
    EXPECT_EQ(_KVXConfig_SetDeveloperLanguage(round % 2 ? 1033 : 1031), 0);
    EXPECT_EQ(_KVXConfig_SetBuildMode(1), 0);
    EXPECT_EQ(_KVXCommon_Close(), 0);
  }
}

}  // namespace
