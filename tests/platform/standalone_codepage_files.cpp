// Reading and setting a database's code page, in a process that is killed
// while it does so again and again, leaves no file in the temporary folder.
// Its own process: the temporary folder is set before GLib first reads it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/platform/msi_support.h"

using namespace MsiTest;

namespace {

class CodePageFiles : public Scratch {};

TEST_F(CodePageFiles, AKilledProcessLeavesNoneInTheTemporaryFolder) {
  std::filesystem::create_directories(HostPath("tmp"));
  ASSERT_EQ(setenv("TMPDIR", HostPath("tmp").c_str(), 1), 0);
  KvxTest::WriteFile(HostPath("cp.idt"), "\r\n\r\n1252\t_ForceCodepage\r\n");
  {
    Handle db;
    ASSERT_EQ(Win::MsiOpenDatabaseA(WinPath("t.msi").c_str(), Win::MSIDBOPEN_CREATE, &db), Win::ERROR_SUCCESS);
    ASSERT_EQ(Win::MsiDatabaseCommit(db), Win::ERROR_SUCCESS);
  }
  for (int round = 0; round < 5; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Every open reads the code page, every import of cp.idt sets it.
      for (;;) {
        Win::MSIHANDLE db = 0;
        if (Win::MsiOpenDatabaseA(WinPath("t.msi").c_str(), Win::MSIDBOPEN_READONLY, &db)) _exit(1);
        if (Win::MsiDatabaseImportA(db, WinPath("").c_str(), "cp.idt")) _exit(1);
        Win::MsiCloseHandle(db);
      }
    }
    usleep(50000 + 20000 * round);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
  }
  EXPECT_TRUE(std::filesystem::is_empty(HostPath("tmp")));
}

}  // namespace
