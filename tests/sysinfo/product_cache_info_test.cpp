// The product cache: reading, adding or replacing entries as one registry
// transaction, refusals, failures, and writers in other processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "SysInfoTestSupport.h"
#include "platform/Registry.h"
#include "support/SmallDisk.h"
#include "sysinfo/IInstallerError.h"
#include "sysinfo/ProductCacheInfo.h"

using namespace KvxTest;

namespace {

// The number is padded to seven hex digits after the C, which makes the first group the eight
// digits of a GUID: Code(7) starts with {C0000007. A number above 0xFFFFFFF would make the group
// too long.
std::string Code(int n) {
  char code[64];
  std::snprintf(code, sizeof code, "{C%07X-0000-0000-0000-000000000001}", n);
  return code;
}

CProductCacheEntry Entry(const std::string& key, const std::string& path) {
  return CProductCacheEntry(key.c_str(), path.c_str(), "C:\\Root", 1);
}

// Runs f in a child process with fresh lists; its exit status.
template <class F>
pid_t Spawn(F f) {
  pid_t pid = fork();
  if (pid == 0) {
    // The fork copies the parent's lists with the rest of its memory, so they are dropped before f
    // asks for them.
    SysInfo::ResetForTests();
    int status = 0;
    try {
      f();
    } catch (...) {
      status = 1;
    }
    // _exit skips static destructors and exit handlers, and the child never returns into the test
    // body, where it would run the rest of the test and remove the parent's temporary directory.
    _exit(status);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives 128 plus its number, for example 137 for SIGKILL, so it can't
  // pass for the 0 of a clean run.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(SysInfoTest, CacheWrittenByOneProcessIsFoundByAFreshOne) {
  UseFixture();
  CProductCacheList* before = GetProductCacheList();  // this process read the list first
  ASSERT_EQ(Wait(Spawn([] { GetProductCacheList()->AddOrReplace(Entry(Code(7), "C:\\Cache\\Seven")); })), 0);
  // The list is not read again behind the caller's back: the entry is in the file by now, but this
  // process still holds what it read before the child ran.
  EXPECT_EQ(before->Find(Code(7).c_str()), nullptr);
  SysInfo::ResetForTests();  // as a fresh process
  CProductCacheEntry* e = GetProductCacheList()->Find(Code(7).c_str());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->FullProductPath, "C:\\Cache\\Seven");
  EXPECT_EQ(e->UserProductRoot, "C:\\Root");
  EXPECT_EQ(e->DeleteOnUninstall, 1u);
  // The entry that came with the fixture has to survive the child's write.
  EXPECT_NE(GetProductCacheList()->Find("{C1000000-0000-0000-0000-000000000001}"), nullptr);
}

TEST_F(SysInfoTest, KeyInOtherCaseReplacesTheEntry) {
  UseFixture();
  CProductCacheList* cache = GetProductCacheList();
  // The fixture has this key with a capital C. Registry key names ignore case, so the call must
  // replace that entry and not add a second one.
  cache->AddOrReplace(Entry("{c1000000-0000-0000-0000-000000000001}", "C:\\New"));
  ASSERT_EQ(cache->GetCount(), 1u);
  EXPECT_EQ(cache->items[0]->FullProductPath, "C:\\New");
  std::string content = ReadFile(RegPath());
  size_t first = content.find("ProductCache\\{");
  // The file is searched as well as the list: one section header for the key must be there, and a
  // second would mean that both spellings were stored.
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(content.find("ProductCache\\{", first + 1), std::string::npos) << content;
  SysInfo::ResetForTests();
  EXPECT_EQ(GetProductCacheList()->Find("{C1000000-0000-0000-0000-000000000001}")->FullProductPath, "C:\\New");
}

TEST_F(SysInfoTest, RefusedKeysLeaveTheFileAsItWas) {
  UseFixture();
  const std::string before = ReadFile(RegPath());
  CProductCacheList* cache = GetProductCacheList();
  // In order: empty, without braces, a G where a hex digit belongs, a subkey after a good key, a
  // path that climbs out of the cache, and a braced text that is too short.
  for (const char* key : {"", "C1000000-0000-0000-0000-000000000001", "{C1000000-0000-0000-0000-00000000000G}",
                          "{C1000000-0000-0000-0000-000000000001}\\Sub", "..\\..\\Products\\X", "{C1}"}) {
    SCOPED_TRACE(key);
    try {
      cache->AddOrReplace(Entry(key, "C:\\X"));
      ADD_FAILURE() << "accepted";
    } catch (const CVORNUNIST_INVALID_OR_MISSING_OBJ_INFO& e) {
      EXPECT_EQ(e.GetLine(), 93);
      EXPECT_STREQ(e.GetFile(), "ZQProductCacheInfo");
    }
    // Both are checked after each key, so an entry that got into the file or only into the list
    // shows up under the key that caused it.
    EXPECT_EQ(ReadFile(RegPath()), before);
    EXPECT_EQ(cache->GetCount(), 1u);
  }
}

TEST_F(SysInfoTest, RegistryInAMissingDirectory) {
  UseFixture();
  CProductCacheList* cache = GetProductCacheList();
  // The list was read from the fixture before the variable changes. Only the write meets the
  // missing directory, and the count of 1 below is still the fixture's entry.
  ScopedEnv missing("KVX_REGISTRY", dir_ / "missing/registry.reg");
  try {
    cache->AddOrReplace(Entry(Code(1), "C:\\X"));
    ADD_FAILURE() << "written";
  } catch (const CVORNUNIST_CANNOT_ACCESS_REGISTRY& e) {
    EXPECT_STREQ(e.GetPath(), "HKEY_LOCAL_MACHINE\\Software\\Morvane\\Common\\Installer\\ProductCache\\");
    EXPECT_EQ(e.GetWin32Error(), 2u);
    EXPECT_EQ(e.GetLine(), 145);
    EXPECT_STREQ(e.GetFile(), "ZQSystemInfoUtil");
  }
  EXPECT_EQ(cache->GetCount(), 1u);
  EXPECT_FALSE(Exists(dir_ / "missing"));
}

// A record the disk has no room for raises with the system's code
// (ERROR_DISK_FULL) and changes neither the file nor the list.
TEST_F(SysInfoTest, RegistryOnAFullDisk) {
  UseFixture();
  CProductCacheList* cache = GetProductCacheList();
  SmallDisk disk(dir_ / "small", 64 << 10);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const std::string before = ReadFile(RegPath());
  // Declared after the disk and so destroyed before it: the variable points away from the tmpfs by
  // the time that is unmounted.
  ScopedEnv onDisk("KVX_REGISTRY", disk / "registry.reg");
  WriteFile(disk / "registry.reg", before);
  // The registry has to be copied before this, while there is still room for it.
  disk.Fill();
  try {
    cache->AddOrReplace(Entry(Code(1), "C:\\X"));
    ADD_FAILURE() << "written";
  } catch (const CVORNUNIST_CANNOT_ACCESS_REGISTRY& e) {
    EXPECT_EQ(e.GetWin32Error(), 112u);
  }
  EXPECT_EQ(cache->GetCount(), 1u);
  EXPECT_EQ(ReadFile(disk / "registry.reg"), before);
}

TEST_F(SysInfoTest, ValueWithLineBreaksReadsBackUnchanged) {
  UseRegistry("");
  // The value holds a CR LF, a lone LF and a line that looks like a key header. Written raw, it
  // would break the entry apart when the file is read again.
  const std::string path = "C:\\Cache\\Two\r\nLines\n[HKEY_LOCAL_MACHINE\\X]";
  GetProductCacheList()->AddOrReplace(Entry(Code(2), path));
  SysInfo::ResetForTests();
  CProductCacheList* cache = GetProductCacheList();
  ASSERT_EQ(cache->GetCount(), 1u);
  EXPECT_EQ(cache->items[0]->FullProductPath, path);
}

TEST_F(SysInfoTest, TwoProcessesAddingAHundredEachLeaveTwoHundred) {
  UseRegistry("");
  // The two ranges, 1000 to 1099 and 2000 to 2099, don't overlap. A total below 200 therefore
  // means that one process wrote back a registry without the other's entries.
  pid_t a = Spawn([] {
    for (int i = 0; i < 100; ++i) GetProductCacheList()->AddOrReplace(Entry(Code(1000 + i), "C:\\A"));
  });
  pid_t b = Spawn([] {
    for (int i = 0; i < 100; ++i) GetProductCacheList()->AddOrReplace(Entry(Code(2000 + i), "C:\\B"));
  });
  EXPECT_EQ(Wait(a), 0);
  EXPECT_EQ(Wait(b), 0);
  // This process asks for the list only after both children have ended, so it sees the final file.
  EXPECT_EQ(GetProductCacheList()->GetCount(), 200u);
}

// Whether every cache entry in the file is whole: three values, as written.
void ExpectWholeEntries(uint32_t& count) {
  CProductCacheList* cache = GetProductCacheList();
  count = cache->GetCount();
  for (auto& e : cache->items) {
    // The path is built from the key, so a value that ended up under another entry's key is
    // noticed too.
    EXPECT_EQ(e->FullProductPath, "C:\\Cache\\" + e->key) << e->key;
    EXPECT_EQ(e->UserProductRoot, "C:\\Root") << e->key;
    EXPECT_EQ(e->DeleteOnUninstall, 1u) << e->key;
  }
}

TEST_F(SysInfoTest, WriterKilledAtAnyMomentLeavesWholeEntries) {
  // A registry of about 10 MB: many keys with values the writer keeps.
  std::string lines;
  // Each key takes about 260 bytes, which gives some 10.9 million in all, just above the limit of
  // 10 << 20 (10,485,760) asserted below.
  for (int i = 0; i < 42000; ++i)
    lines += "[HKEY_LOCAL_MACHINE\\Software\\Other\\Key" + std::to_string(i) + "]\r\n\"Value\"=\"" +
             std::string(200, 'v') + "\"\r\n\r\n";
  UseRegistry(lines);
  ASSERT_GT(ReadFile(RegPath()).size(), 10u << 20);
  // How long one write takes here: the kills spread over it.
  auto start = std::chrono::steady_clock::now();
  GetProductCacheList()->AddOrReplace(Entry(Code(0xFFFFF), "C:\\Cache\\" + Code(0xFFFFF)));
  auto writeTime = std::chrono::steady_clock::now() - start;
  uint32_t lastCount = 0;
  for (int moment = 0; moment < 20; ++moment) {
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    pid_t writer = Spawn([moment, &done] {
      for (int i = 0;; ++i) {
        // Each round starts at its own thousand, so its keys are new as long as a writer makes
        // fewer than 1000 writes before it is killed.
        std::string key = Code(moment * 1000 + i);
        GetProductCacheList()->AddOrReplace(Entry(key, "C:\\Cache\\" + key));
        char c = 1;
        if (write(done[1], &c, 1) != 1) return;
      }
    });
    // With the parent's copy of the write end closed, a writer that dies early makes the read
    // below return 0 and fail the test instead of blocking it.
    close(done[1]);
    char c;
    if (moment % 4 == 3) {
      ASSERT_EQ(read(done[0], &c, 1), 1);  // after a whole write
    }
    // The delay runs through 0, 1/5, 2/5, 3/5 and 4/5 of one write. The rounds that first wait for
    // a whole write are 3, 7, 11, 15 and 19, and they meet each of these delays once.
    std::this_thread::sleep_for(writeTime * (moment % 5) / 5);
    kill(writer, SIGKILL);
    Wait(writer);
    close(done[0]);
    SysInfo::ResetForTests();
    uint32_t count = 0;
    ExpectWholeEntries(count);
    EXPECT_GE(count, lastCount);  // every earlier entry is kept
    lastCount = count;
    Win::HKEY key = nullptr;  // and the other values
    ASSERT_EQ(Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, "Software\\Other\\Key41999", 0, Win::KEY_READ, &key), 0);
    Win::DWORD size = 0;
    EXPECT_EQ(Win::RegQueryValueExA(key, "Value", nullptr, nullptr, nullptr, &size), 0);
    // The 200 characters and the terminating null.
    EXPECT_EQ(size, 201u);
    Win::RegCloseKey(key);
  }
  EXPECT_GT(lastCount, 0u);  // the writers got through some writes
}

}  // namespace
