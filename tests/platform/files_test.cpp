/*
 * Checks how Windows names become host paths and back, on the drives that DriveFixture maps into a
 * temporary directory. The fixture sets the drive map before each test and drops it afterwards.
 * Most tests change files directly on the host, with Put, mkdir or rename, and then ask MapToHost
 * or a file call for them by a Windows name. Refusals are judged by the return value together with
 * GetLastError.
 */
#include <sys/wait.h>
#include <unistd.h>

#include "files_fixture.h"
#include "platform/ArgumentPathCases.h"
#include "platform/Modules.h"

using namespace Win;

using DriveMap = DriveFixture;

TEST_F(DriveMap, LookupIgnoresCaseExactNameFirst) {
  Put("Dir/Sub/File.TXT", "x");
  Put("Dir/Sub/file.txt", "y");
  Put("Dir/Sub/Other.Txt", "z");
  std::string host;
  // Dir and Sub are found ignoring case, but the last part has two candidates, File.TXT and
  // file.txt; the exact spelling decides.
  ASSERT_TRUE(MapToHost("C:\\dir\\SUB\\file.txt", host));
  EXPECT_EQ(host, C("Dir/Sub/file.txt"));
  ASSERT_TRUE(MapToHost("c:\\DIR\\sub\\File.TXT", host));
  EXPECT_EQ(host, C("Dir/Sub/File.TXT"));
  ASSERT_TRUE(MapToHost("C:/dir/sub/OTHER.TXT", host));
  EXPECT_EQ(host, C("Dir/Sub/Other.Txt"));
  // A name that does not exist is kept as given.
  ASSERT_TRUE(MapToHost("C:\\dir\\New\\x.txt", host));
  EXPECT_EQ(host, C("Dir/New/x.txt"));
}

TEST_F(DriveMap, NeverClimbsAboveTheRoot) {
  std::string host;
  ASSERT_TRUE(MapToHost("C:\\..\\..\\x\\.\\y", host));
  EXPECT_EQ(host, C("x/y"));
  // The share belongs to the root: both ".." stop at \\srv\share, so z lands inside share/.
  ASSERT_TRUE(MapToHost("\\\\srv\\share\\..\\..\\z", host));
  EXPECT_EQ(host, tmp_ / "share/z");
}

TEST_F(DriveMap, RefusedNames) {
  const char* bad[] = {"C:\\a\\con", "C:\\nul.txt", "C:\\lpt1", "\\\\?\\C:\\a", "\\\\.\\pipe\\x",
                       "C:\\a*b",    "C:\\a?",      "C:\\a|b",  "C:\\a:b",      "C:\\a\"b"};
  for (const char* p : bad) {
    std::string host;
    // Cleared first, so that the code left by the previous name can't pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(MapToHost(p, host)) << p;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << p;
  }
}

TEST_F(DriveMap, MissingRootsAndTheirDriveTypes) {
  struct Case {
    const char* path;
    UINT type;
    DWORD error;  // 0: maps
  } cases[] = {
      {"C:\\", DRIVE_FIXED, 0},
      {"D:\\", DRIVE_CDROM, ERROR_NOT_READY},
      {"\\\\srv\\share\\", DRIVE_REMOTE, 0},
      {"R:\\", DRIVE_REMOTE, ERROR_NOT_READY},
      {"Q:\\", DRIVE_NO_ROOT_DIR, ERROR_PATH_NOT_FOUND},
      {"\\\\other\\share\\", DRIVE_NO_ROOT_DIR, ERROR_BAD_NETPATH},
      {"Z:\\", DRIVE_FIXED, 0},
  };
  // The type comes from the map even when the host directory is missing: D: is still a CD-ROM, but
  // names on it give ERROR_NOT_READY. Z: maps without an entry in KVX_DRIVES.
  for (auto& c : cases) {
    EXPECT_EQ(GetDriveTypeA(c.path), c.type) << c.path;
    std::string host;
    SetLastError(0);
    EXPECT_EQ(MapToHost(std::string(c.path) + "x", host), c.error == 0) << c.path;
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
  }
  EXPECT_EQ(GetDriveTypeA("d:"), DRIVE_CDROM);
  EXPECT_EQ(GetDriveTypeA("C:\\x\\"), DRIVE_NO_ROOT_DIR);
  // The file calls fail on the missing CD-ROM with its code.
  WIN32_FIND_DATAA fd;
  SetLastError(0);
  EXPECT_EQ(FindFirstFileA("D:\\*.*", &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  EXPECT_EQ(GetFileAttributesA("D:\\setup.exe"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  EXPECT_FALSE(CreateDirectoryA("D:\\x", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  // The source has to exist, so that only the missing target can make the copy fail.
  Put("a.txt", "a");
  EXPECT_FALSE(CopyFileA("C:\\a.txt", "D:\\a.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
}

TEST_F(DriveMap, HostToWindowsTakesTheLongestRoot) {
  // Z: stands for the host's root, so this path fits both Z: and C:. The longer root, C:, must
  // win.
  EXPECT_EQ(HostToWindows(C("x/y")), "C:\\x\\y");
  EXPECT_EQ(HostToWindows(C("")), "C:\\");
  EXPECT_EQ(HostToWindows(tmp_ / "share/q"), "\\\\srv\\share\\q");
  EXPECT_EQ(HostToWindows("/usr//lib/"), "Z:\\usr\\lib\\");
  EXPECT_EQ(ArgumentPath("/home/u/b"), "Z:\\home\\u\\b");
  EXPECT_EQ(ArgumentPath("C:\\keep"), "C:\\keep");
  // café.txt, from a Linux front end (UTF-8) and from one written for Windows (1252).
  KvxTest::ExpectBothEncodingsNameTheFile({"caf\xC3\xA9.txt", "caf\xE9.txt"});
}

TEST_F(DriveMap, CurrentDirectoryAndFullPaths) {
  // The current directory belongs to the whole process, so it is put back at the end.
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
  mkdir(C("work").c_str(), 0777);
  ASSERT_TRUE(SetCurrentDirectoryA("c:\\WORK"));
  char buf[300];
  // The count leaves out the terminator, and the name has the case of the directory on disk, not
  // that of the call.
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buf, buf), 7u);
  EXPECT_STREQ(buf, "C:\\work");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\\b.txt", "C:\\work\\a\\b.txt"},
      {"..\\..\\..\\x", "C:\\x"},
      {"\\top\\", "C:\\top\\"},
      {"Q:/a/./b/../c", "Q:\\a\\c"},
      {"\\\\srv\\share\\..\\x", "\\\\srv\\share\\x"},
      {".", "C:\\work"},
  };
  for (auto& c : cases) {
    char* file = nullptr;
    DWORD n = GetFullPathNameA(c.in, sizeof buf, buf, &file);
    EXPECT_STREQ(buf, c.out) << c.in;
    EXPECT_EQ(n, strlen(c.out)) << c.in;
  }
  char* file = nullptr;
  GetFullPathNameA("x\\name.ini", sizeof buf, buf, &file);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file, "name.ini");
  // With too small a buffer the result counts the terminator, 9 + 1 = 10; on success it does not.
  EXPECT_EQ(GetFullPathNameA("a", 3, buf, nullptr), strlen("C:\\work\\a") + 1);
  ASSERT_EQ(chdir(old), 0);
}

TEST_F(DriveMap, CopyFileExIsBoundByName) {
  HMODULE k = LoadLibraryA("kernel32.dll");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(GetProcAddress(k, "CopyFileExA"), reinterpret_cast<void*>(&::CopyFileExA));
  // Helpers that callers replace by their own fallback are absent.
  for (const char* name : {"GetVolumePathNameA", "PathIsUNCA", "PathGetCharTypeA", "UrlEscapeA"})
    EXPECT_EQ(GetProcAddress(k, name), nullptr) << name;
}

// Lookups of names that are missing as given consult a kept listing of the
// directory; changes made behind the layer's back must show at once.
TEST_F(DriveMap, CaseLookupFollowsChangesMadeOutsideTheLayer) {
  mkdir(C("d").c_str(), 0777);
  std::string host;
  ASSERT_TRUE(MapToHost("C:\\d\\report.txt", host));
  EXPECT_EQ(host, C("d/report.txt"));
  // The lookup before found no such file, so a stale listing would still answer d/report.txt.
  KvxTest::WriteFile(C("d/REPORT.TXT"), "x");
  ASSERT_TRUE(MapToHost("C:\\d\\report.txt", host));
  EXPECT_EQ(host, C("d/REPORT.TXT"));
  ASSERT_EQ(rename(C("d/REPORT.TXT").c_str(), C("d/Report.Txt").c_str()), 0);
  ASSERT_TRUE(MapToHost("C:\\d\\report.txt", host));
  EXPECT_EQ(host, C("d/Report.Txt"));
  ASSERT_EQ(unlink(C("d/Report.Txt").c_str()), 0);
  ASSERT_TRUE(MapToHost("C:\\d\\report.txt", host));
  EXPECT_EQ(host, C("d/report.txt"));

  // The directory replaced by another of the same name.
  KvxTest::WriteFile(C("d/Old.txt"), "o");
  ASSERT_TRUE(MapToHost("C:\\d\\old.txt", host));
  EXPECT_EQ(host, C("d/Old.txt"));
  // WriteFile below makes d again as a new directory. A listing kept by path alone would still
  // give Old.txt.
  ASSERT_EQ(rename(C("d").c_str(), C("gone").c_str()), 0);
  KvxTest::WriteFile(C("d/OLD.TXT"), "n");
  ASSERT_TRUE(MapToHost("C:\\d\\old.txt", host));
  EXPECT_EQ(host, C("d/OLD.TXT"));

  // Many changes between two lookups.
  for (int i = 0; i < 3000; ++i) KvxTest::WriteFile(C("d/F" + std::to_string(i)), "");
  // F2999 is the last file written, so an answer from only part of the changes would miss it.
  ASSERT_TRUE(MapToHost("C:\\d\\f2999", host));
  EXPECT_EQ(host, C("d/F2999"));
}

TEST_F(DriveMap, CaseLookupInAForkedChild) {
  mkdir(C("k").c_str(), 0777);
  std::string host;
  ASSERT_TRUE(MapToHost("C:\\k\\name", host));  // the parent keeps a listing
  pid_t pid = fork();
  if (pid == 0) {
    KvxTest::WriteFile(C("k/NAME"), "c");
    std::string h;
    // A failed check in the child would not reach the parent's test result, so the exit status
    // carries it. _exit also keeps the child from running the fixture's teardown on the directory
    // the parent still uses.
    _exit(MapToHost("C:\\k\\name", h) && h == C("k/NAME") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent's listing dates from before the fork, yet it must show the file the child made.
  ASSERT_TRUE(MapToHost("C:\\k\\name", host));
  EXPECT_EQ(host, C("k/NAME"));
}
