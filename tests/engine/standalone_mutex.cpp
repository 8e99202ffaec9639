// The installer mutex across processes: busy while another process holds
// it, taken over once that process is killed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/EngineTestSupport.h"
#include "platform/Handles.h"
#include "platform/Mutex.h"
#include "platform/WinError.h"

using namespace KvxTest;

namespace {

class InstallerMutexTest : public EngineTest {};

TEST_F(InstallerMutexTest, SecondProcessWaitsForTheFirstToDie) {
  // The pipe makes the parent wait until the child has tried to take the mutex, so the attempts
  // below cannot race with it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Win::HANDLE h = Win::CreateMutexA(nullptr, Win::FALSE, "_ZQVornInstallerMutex");
    char ok = h && Win::WaitForSingleObject(h, 0) == Win::WAIT_OBJECT_0 ? 'y' : 'n';
    // The forked child leaves through _exit, so it never runs the test framework's own shutdown.
    // Otherwise it sleeps and keeps the mutex until it is killed.
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    for (;;) pause();
  }
  // With the parent's write end closed, the read ends with 0 bytes if the child dies early,
  // instead of blocking forever.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');

  ASSERT_EQ(Open(), 0);
  DrainUserLog();
  EXPECT_EQ(Guarded([] { KVX::AcquireInstallerMutex(); }), -30);
  EXPECT_FALSE(KVX::IsInstallerMutexHeld());
  EXPECT_TRUE(Contains(DrainUserLog(),
                       "The deployment cannot be built because an installer or uninstaller is running. Finish that "
                       "installer or uninstaller and try again."));

  kill(child, SIGKILL);
  int status = 0;
  // Waiting for the child makes sure the process is really gone before the mutex is tried again.
  waitpid(child, &status, 0);
  // Abandoned by a process that ended: taken over.
  EXPECT_EQ(Guarded([] { KVX::AcquireInstallerMutex(); }), 0);
  EXPECT_TRUE(KVX::IsInstallerMutexHeld());
  KVX::ReleaseInstallerMutex();

  // A mutex released normally is not reported abandoned; a killed holder's is.
  Win::HANDLE h = Win::CreateMutexA(nullptr, Win::FALSE, "_ZQVornInstallerMutex");
  EXPECT_EQ(Win::WaitForSingleObject(h, 0), Win::WAIT_OBJECT_0);
  // Each successful wait by the owner needs its own release: two waits, two releases, and the
  // third release fails.
  EXPECT_EQ(Win::WaitForSingleObject(h, 0), Win::WAIT_OBJECT_0);  // recursive for its owner
  EXPECT_TRUE(Win::ReleaseMutex(h));
  EXPECT_TRUE(Win::ReleaseMutex(h));
  EXPECT_FALSE(Win::ReleaseMutex(h));
  EXPECT_EQ(Win::GetLastError(), Win::ERROR_NOT_OWNER);
  Win::CloseHandle(h);
}

TEST_F(InstallerMutexTest, KilledHolderLeavesItAbandoned) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Win::HANDLE h = Win::CreateMutexA(nullptr, Win::FALSE, "_ZQVornInstallerMutex");
    Win::WaitForSingleObject(h, 0);
    _exit(0);  // ends without releasing
  }
  int status = 0;
  waitpid(child, &status, 0);
  Win::HANDLE h = Win::CreateMutexA(nullptr, Win::FALSE, "_ZQVornInstallerMutex");
  // An abandoned wait still gives ownership to the waiter, so the release that follows succeeds.
  EXPECT_EQ(Win::WaitForSingleObject(h, 1000), Win::WAIT_ABANDONED);
  EXPECT_TRUE(Win::ReleaseMutex(h));
  Win::CloseHandle(h);
}

}  // namespace
