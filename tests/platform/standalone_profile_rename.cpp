// A private-profile write whose rename fails leaves the old file. rename()
// is replaced for the process (the binary exports its symbols), so that it
// fails on demand.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/Files.h"
#include "platform/Profile.h"
#include "platform/WinError.h"
#include "support/TestSupport.h"

namespace {
// Replaces rename() with a version that fails while this flag is set, then writes private-profile
// values through it. The test writes its starting file first, sets the flag for two writes, and
// clears it before checking what is on disk and repeating the write.
bool failRename = false;
}

extern "C" int rename(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  // Looks up the next definition after this one, the C library's, once. Calling rename by name
  // here would call this function again.
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
  if (failRename) {
    // EACCES is the error the test expects to see as ERROR_ACCESS_DENIED.
    errno = EACCES;
    return -1;
  }
  return real(from, to);
}

TEST(ProfileRename, FailedRenameKeepsTheOldFile) {
  KvxTest::TempDir tmp;
  KvxTest::ScopedEnv registry("KVX_REGISTRY", tmp / "registry.reg");
  const std::string old = "; kept\r\n[A]\r\nk=1\r\n";
  KvxTest::WriteFile(tmp / "f.ini", old);
  std::string path = Win::HostToWindows(tmp / "f.ini");
  failRename = true;
  EXPECT_FALSE(Win::WritePrivateProfileStringA("A", "k", "2", path.c_str()));
  EXPECT_EQ(Win::GetLastError(), Win::ERROR_ACCESS_DENIED);
  // Here no old file exists, so the failed write must not leave a new one.
  EXPECT_FALSE(Win::WritePrivateProfileStringA("B", "new", "2", (tmp.Win() + "\\new.ini").c_str()));
  failRename = false;
  EXPECT_EQ(KvxTest::ReadFile(tmp / "f.ini"), old);
  EXPECT_FALSE(KvxTest::Exists(tmp / "new.ini"));
  size_t files = 0;
  // Counts entries other than the registry file; f.ini alone makes 1.
  for (auto& e : std::filesystem::directory_iterator(tmp.Path())) files += e.path().filename() != "registry.reg";
  EXPECT_EQ(files, 1u) << "a temporary file was left";
  char value[8];
  Win::GetPrivateProfileStringA("A", "k", "", value, sizeof value, path.c_str());
  EXPECT_STREQ(value, "1");
  // The same write now succeeds, so the earlier failure left nothing that blocks it.
  EXPECT_TRUE(Win::WritePrivateProfileStringA("A", "k", "2", path.c_str()));
  Win::GetPrivateProfileStringA("A", "k", "", value, sizeof value, path.c_str());
  EXPECT_STREQ(value, "2");
}
