// Resource modules read as data files and rewritten through resource updates,
// checked against wrestool (icoutils) as an independent reader.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Modules.h"
#include "platform/WinError.h"
#include "platform/pe_support.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"

namespace {

using namespace Win;
using namespace KvxTest::Pe;

// One resource of a module loaded as a data file, or the last error.
struct Found {
  bool ok = false;
  DWORD error = 0;
  std::string data;
};
// Runs the usual chain of find, load, lock and size. Type and name are either a numeric id or a
// pointer to a name cast to an integer. Only a failed find fills error; the bytes are copied out,
// so the result stays usable after the module is freed.
Found ReadResource(HMODULE m, uintptr_t type, uintptr_t name, LANGID lang) {
  Found f;
  HRSRC r = FindResourceExA(m, type, name, lang);
  if (!r) {
    f.error = GetLastError();
    return f;
  }
  void* p = LockResource(LoadResource(m, r));
  f.ok = p != nullptr;
  if (p) f.data = Bytes(p, SizeofResource(m, r));
  return f;
}

// The helpers take host paths and convert them for the Windows-style calls. Tests that write work
// on copies in dir_, which leaves the shared fixtures as they were built.
class PeResources : public ::testing::Test {
 protected:
  void SetUp() override { ReloadDriveMap(); }
  // A writable copy of a fixture.
  std::string Copy(const std::string& fixture) {
    std::string path = dir_ / fixture;
    KvxTest::WriteFile(path, KvxTest::ReadFile(Fixture(fixture)));
    // An update needs a writable file: BeginUpdateResourceA refuses a read-only one, as a later
    // test shows.
    chmod(path.c_str(), 0644);
    return path;
  }
  HMODULE Load(const std::string& hostPath) {
    return LoadLibraryExA(HostToWindows(hostPath).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }
  // Replaces the resource in the file; false with the last error on failure.
  bool Update(const std::string& hostPath, uintptr_t type, uintptr_t name, LANGID lang, const std::string& data) {
    // FALSE keeps the resources already in the module, so the update replaces or adds just one.
    // TRUE would start from an empty tree.
    HANDLE u = BeginUpdateResourceA(HostToWindows(hostPath).c_str(), FALSE);
    if (!u) return false;
    if (!UpdateResourceA(u, type, name, lang, data.data(), DWORD(data.size()))) {
      // TRUE discards the pending changes and ends the handle, so a refused resource leaves no
      // open update behind.
      EndUpdateResourceA(u, TRUE);
      return false;
    }
    return EndUpdateResourceA(u, FALSE) != FALSE;
  }
  KvxTest::TempDir dir_;
};

TEST_F(PeResources, ReadsTheResourcesThatWrestoolSees) {
  for (const char* fixture : {"strings.dll", "strings32.dll"}) {
    SCOPED_TRACE(fixture);
    std::string file = Fixture(fixture);
    HMODULE m = Load(file);
    ASSERT_NE(m, nullptr) << GetLastError();
    // Windows marks a module loaded as a data file by setting the lowest bit of its handle, and
    // callers may test for that.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m) & 1, 1u);

    auto expected = WrestoolResources(file);
    ASSERT_EQ(expected.size(), 8u);
    // The text has 19 characters; the explicit length of 20 takes in the NUL stored behind it. The
    // name shown is the type's name because of how wrestool lists named resources; the lookup
    // below uses the real name, "sample".
    EXPECT_EQ(expected["--type='TESTDATA' --name='TESTDATA' --language=1033"], std::string("named type and name", 20));
    Found block2 = ReadResource(m, RT_STRING, 2, 1033);
    ASSERT_TRUE(block2.ok);
    EXPECT_EQ(block2.data, expected["--type=6 --name=2 --language=1033"]);
    auto strings = ParseBlock(block2.data);
    ASSERT_EQ(strings.size(), 16u);
    // A string block holds 16 strings, and block n starts at id (n - 1) * 16. Block 2 therefore
    // holds ids 16 to 31, and index 1 in it is string 17.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(strings[i], Utf8ToUtf16("string " + std::to_string(16 + i)));
    EXPECT_EQ(ParseBlock(ReadResource(m, RT_STRING, 2, 1041).data)[1], u"文字列 17");
    EXPECT_EQ(ParseBlock(ReadResource(m, RT_STRING, 2, 1031).data)[1], u"Zeichenkette 17 (Größe)");
    EXPECT_EQ(ReadResource(m, RT_VERSION, 1, 1033).data, expected["--type=16 --name=1 --language=1033"]);
    // Named types and names compare ignoring case; "#100" is id 100.
    Found named = ReadResource(m, reinterpret_cast<uintptr_t>("TestData"), reinterpret_cast<uintptr_t>("sample"), 1033);
    EXPECT_EQ(named.data, std::string("named type and name", 20));
    EXPECT_EQ(ReadResource(m, 10, reinterpret_cast<uintptr_t>("#100"), 1033).data.size(), 14u);

    // The error tells how deep the search got. Type 7 is absent; string blocks exist but number 9
    // does not; block 2 exists in 1033, 1041 and 1031 but not in 1036.
    EXPECT_EQ(ReadResource(m, 7, 2, 1033).error, ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(ReadResource(m, RT_STRING, 9, 1033).error, ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(ReadResource(m, RT_STRING, 2, 1036).error, ERROR_RESOURCE_LANG_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(m, "anything"), nullptr);

    EXPECT_TRUE(FreeLibrary(m));
    // A freed handle has to be recognised as invalid, not followed into memory that is gone; a
    // second FreeLibrary fails for the same reason.
    EXPECT_EQ(ReadResource(m, RT_STRING, 2, 1033).error, ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FreeLibrary(m));
  }
}

TEST_F(PeResources, ModuleWithoutResources) {
  HMODULE m = Load(Fixture("empty.dll"));
  ASSERT_NE(m, nullptr);
  // The module itself loads. Having no resources at all gives a different error from having
  // resources but lacking the type.
  EXPECT_EQ(ReadResource(m, RT_STRING, 1, 1033).error, ERROR_RESOURCE_DATA_NOT_FOUND);
  FreeLibrary(m);
  // A plain name is taken from the current directory.
  std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(Fixture("empty.dll")).parent_path());
  m = LoadLibraryExA("strings.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // The old directory is restored before the assertion, because a failing ASSERT returns at once
  // and would leave later tests in the fixture folder.
  std::filesystem::current_path(cwd);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(ReadResource(m, RT_STRING, 2, 1033).ok);
  FreeLibrary(m);
}

TEST_F(PeResources, FilesThatAreNoModulesFailCleanly) {
  std::string good = KvxTest::ReadFile(Fixture("strings.dll"));
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string noPe = good;
  // In this fixture the PE header starts at 0x80. The optional header follows the 4-byte signature
  // and the 20-byte file header: 0x80 + 4 + 20 = 0x98, the offset changed below.
  noPe[0x80] = 'X';  // the PE signature
  std::string badMagic = good;
  // The magic number's low byte is 0x0B in both the 32-bit and the 64-bit format, so 0x0C matches
  // neither.
  badMagic[0x98] = 0x0C;
  std::vector<Case> cases = {{"empty", ""},
                             {"text", "MZ but nothing else"},
                             {"no PE signature", noPe},
                             {"bad optional header", badMagic},
                             {"headers only", good.substr(0, 0x400)},
                             {"resource section cut", good.substr(0, 0x900)}};
  for (auto& c : cases) {
    std::string path = dir_ / "bad.dll";
    KvxTest::WriteFile(path, c.bytes);
    // Cleared first, so the error checked below comes from this load and not from the case before.
    SetLastError(0);
    EXPECT_EQ(Load(path), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT) << c.what;
    EXPECT_EQ(BeginUpdateResourceA(HostToWindows(path).c_str(), FALSE), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT) << c.what;
  }
  // A missing file and a folder each have their own error, distinct from a file that is there but
  // is no module.
  EXPECT_EQ(Load(dir_ / "missing.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Load(dir_.Path()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(PeResources, DamagedResourceDirectoriesNeverCrash) {
  // Every byte of the resource section set to 0xFF in turn, and the file
  // cut at every 16th byte: each load either reads the tree or refuses the
  // file, and what it reads stays within the file.
  std::string good = KvxTest::ReadFile(Fixture("strings.dll"));
  std::string path = dir_ / "damaged.dll";
  int refused = 0;
  // The resource section starts at file offset 0x800; 0x5c0 bytes of it are damaged, one per
  // round, which makes 1472 loads.
  for (size_t at = 0x800; at < 0x800 + 0x5c0; ++at) {
    std::string bad = good;
    bad[at] = char(0xFF);
    KvxTest::WriteFile(path, bad);
    HMODULE m = Load(path);
    if (!m) {
      EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
      ++refused;
      continue;
    }
    // The damage may hit this very block or one that is not asked for, so success and failure are
    // both accepted. Only the size of what was read is bounded.
    Found f = ReadResource(m, RT_STRING, 2, 1033);
    if (f.ok) {
      EXPECT_LE(f.data.size(), good.size());
    }
    FreeLibrary(m);
  }
  // Without this the loop would also pass if the loader checked nothing and accepted each damaged
  // file.
  EXPECT_GT(refused, 50);
  for (size_t size = 0; size < good.size(); size += 16) {
    KvxTest::WriteFile(path, good.substr(0, size));
    HMODULE m = Load(path);
    if (m) FreeLibrary(m);
    // Below 0xC00 the load must fail; from there on either outcome passes, as long as nothing
    // crashes.
    if (size < 0xC00) {
      EXPECT_EQ(m, nullptr) << size;  // cut inside the sections
    }
  }
  // A directory that points at itself is refused.
  std::string loop = good;
  // The root directory has a 16-byte header, and its first entry is a 4-byte id followed by a
  // 4-byte offset, at byte 20. The value written is 0x80000000: the high bit says subdirectory,
  // and offset 0 is the root itself. A reader that followed it without a check would not end.
  loop[0x800 + 20] = 0x00;
  loop[0x800 + 21] = 0x00;
  loop[0x800 + 22] = 0x00;
  loop[0x800 + 23] = char(0x80);
  KvxTest::WriteFile(path, loop);
  EXPECT_EQ(Load(path), nullptr);
}

TEST_F(PeResources, WritingOneStringBlockKeepsEverythingElse) {
  // The bytes of the sections before the resources, which must not change.
  const std::tuple<const char*, size_t, size_t> fixtures[] = {
      {"strings.dll", 0x400, 0x400}, {"reloc.dll", 0x400, 0x600}, {"strings32.dll", 0, 0}};
  // keptAt and keptSize are file offsets: 0x400 to 0x800 in strings.dll and 0x400 to 0xA00 in
  // reloc.dll. For strings32.dll the range is empty, so no bytes are compared there.
  for (auto& [fixture, keptAt, keptSize] : fixtures) {
    SCOPED_TRACE(fixture);
    std::string file = Copy(fixture);
    auto before = WrestoolResources(file);
    std::string original = KvxTest::ReadFile(file);
    // The first two lines are dropped, which leaves the symbols for comparison. The symbol table
    // lies behind the sections, so a resource section that changes size can move it, and the
    // header's pointer has to follow.
    std::string symbolsBefore = Shell("x86_64-w64-mingw32-objdump -t '" + file + "' | tail -n +3");

    auto strings = ParseBlock(before["--type=6 --name=2 --language=1033"]);
    // Longer than the old text, so the block grows and the data of other resources may have to
    // move. The loop below checks that each of them still reads the same.
    strings[1] = u"The new string 17 is a good deal longer than the old one";
    ASSERT_TRUE(Update(file, RT_STRING, 2, 1033, Block(strings))) << GetLastError();

    auto after = WrestoolResources(file);
    ASSERT_EQ(after.size(), before.size());
    for (auto& [selector, data] : before) {
      if (selector == "--type=6 --name=2 --language=1033") continue;
      EXPECT_EQ(after[selector], data) << selector;
    }
    auto changed = ParseBlock(after["--type=6 --name=2 --language=1033"]);
    ASSERT_EQ(changed.size(), 16u);
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(changed[i], i == 1 ? strings[1] : Utf8ToUtf16("string " + std::to_string(16 + i))) << i;

    HMODULE m = Load(file);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ReadResource(m, RT_STRING, 2, 1033).data, Block(strings));
    FreeLibrary(m);
    // The sections before the resources keep their bytes; the symbol table
    // behind them is still found.
    std::string now = KvxTest::ReadFile(file);
    EXPECT_EQ(now.substr(keptAt, keptSize), original.substr(keptAt, keptSize));
    EXPECT_EQ(Shell("x86_64-w64-mingw32-objdump -t '" + file + "' | tail -n +3"), symbolsBefore);
    // The first value is computed from the bytes, the second is the one stored in the header; a
    // rewritten file needs a fresh one.
    auto sums = CheckSums(now);
    EXPECT_EQ(sums.first, sums.second);
  }
}

TEST_F(PeResources, GrowingPastTheSectionMovesTheResourcesBehindTheOtherSections) {
  // In reloc.dll the base relocations follow the resources: a tree that no
  // longer fits goes into a new section, and .reloc stays where it was.
  std::string file = Copy("reloc.dll");
  std::string original = KvxTest::ReadFile(file);
  auto before = WrestoolResources(file);
  // 6000 characters take 12000 bytes in UTF-16; with the 16 length words of 2 bytes the block has
  // 12032 bytes.
  std::string big(6000, 'x');
  std::vector<std::u16string> strings(16);
  strings[0] = Utf8ToUtf16(big);
  ASSERT_TRUE(Update(file, RT_STRING, 5, 1033, Block(strings))) << GetLastError();

  auto after = WrestoolResources(file);
  // Block 5 did not exist before, so the tree gains one resource and keeps the others.
  EXPECT_EQ(after.size(), before.size() + 1);
  for (auto& [selector, data] : before) EXPECT_EQ(after[selector], data) << selector;
  EXPECT_EQ(after["--type=6 --name=5 --language=1033"], Block(strings));
  std::string headers = Shell("x86_64-w64-mingw32-objdump -h '" + file + "'");
  // Size and address of .reloc must stay: the address is recorded in the data directory, and
  // moving the section would mean changing more than the resources.
  EXPECT_NE(headers.find(".reloc        0000000c  0000000180005000"), std::string::npos) << headers;
  std::string now = KvxTest::ReadFile(file);
  EXPECT_EQ(now.substr(0x1000, 0x200), original.substr(0x1000, 0x200));  // .reloc's bytes
  auto sums = CheckSums(now);
  EXPECT_EQ(sums.first, sums.second);

  HMODULE m = Load(file);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ReadResource(m, RT_STRING, 5, 1033).data, Block(strings));
  EXPECT_EQ(ReadResource(m, RT_STRING, 2, 1033).data, before["--type=6 --name=2 --language=1033"]);
  FreeLibrary(m);
}

TEST_F(PeResources, AddDeleteAndReplaceAll) {
  std::string file = Copy("empty.dll");
  // The module has no resources yet, so the first update has to build the tree from nothing.
  ASSERT_TRUE(Update(file, RT_STRING, 1, 1031, Block(std::vector<std::u16string>(16, u"neu")))) << GetLastError();
  ASSERT_TRUE(Update(file, reinterpret_cast<uintptr_t>("MYTYPE"), reinterpret_cast<uintptr_t>("MYNAME"), 1033, "abc"));
  auto now = WrestoolResources(file);
  EXPECT_EQ(now.size(), 2u);
  EXPECT_EQ(now["--type=6 --name=1 --language=1031"], Block(std::vector<std::u16string>(16, u"neu")));

  HANDLE u = BeginUpdateResourceA(HostToWindows(file).c_str(), FALSE);
  ASSERT_NE(u, nullptr);
  // Null data with size 0 deletes the resource.
  EXPECT_TRUE(UpdateResourceA(u, RT_STRING, 1, 1031, nullptr, 0));
  EXPECT_TRUE(UpdateResourceA(u, RT_STRING, 7, 1031, nullptr, 0));  // not there: nothing to do
  // Null data with a size is an error of this one call. The handle stays usable, and the deletion
  // above still takes effect at the end.
  EXPECT_FALSE(UpdateResourceA(u, RT_STRING, 7, 1031, nullptr, 4));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(EndUpdateResourceA(u, FALSE));
  now = WrestoolResources(file);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now.begin()->second, "abc");

  file = Copy("strings.dll");
  // TRUE drops the existing resources, so the one added here is all that remains.
  u = BeginUpdateResourceA(HostToWindows(file).c_str(), TRUE);
  ASSERT_NE(u, nullptr);
  ASSERT_TRUE(UpdateResourceA(u, 10, 1, 0, "only", 4));
  ASSERT_TRUE(EndUpdateResourceA(u, FALSE));
  now = WrestoolResources(file);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now["--type=10 --name=1 --language=0"], "only");
}

TEST_F(PeResources, UpdatesThatDoNotHappenLeaveTheFile) {
  std::string file = Copy("strings.dll");
  std::string original = KvxTest::ReadFile(file);
  std::string win = HostToWindows(file);

  HANDLE u = BeginUpdateResourceA(win.c_str(), FALSE);
  ASSERT_NE(u, nullptr);
  ASSERT_TRUE(UpdateResourceA(u, RT_STRING, 2, 1033, "xx", 2));
  EXPECT_TRUE(EndUpdateResourceA(u, TRUE));  // discarded
  EXPECT_EQ(KvxTest::ReadFile(file), original);
  // Ending an update ends its handle, even when the changes are discarded; later calls on it fail
  // and write nothing.
  EXPECT_FALSE(UpdateResourceA(u, RT_STRING, 2, 1033, "xx", 2));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(EndUpdateResourceA(u, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // Writing fails (the file size limit is below the module's size).
  u = BeginUpdateResourceA(win.c_str(), FALSE);
  ASSERT_NE(u, nullptr);
  ASSERT_TRUE(UpdateResourceA(u, RT_STRING, 2, 1033, "xx", 2));
  // A write past the size limit raises SIGXFSZ, which would kill the test process. Ignored, it
  // lets the write fail with an error instead.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered, so the process may raise it again afterwards.
  small.rlim_cur = 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  BOOL ended = EndUpdateResourceA(u, FALSE);
  // Limit and handler are restored before any check, since they hold for the whole process and
  // would also affect its own output.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ended);
  EXPECT_EQ(KvxTest::ReadFile(file), original);
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.Path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);  // no temporary file left behind

  // A read-only file cannot be opened for update.
  chmod(file.c_str(), 0444);
  EXPECT_EQ(BeginUpdateResourceA(win.c_str(), FALSE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(BeginUpdateResourceA(HostToWindows(dir_ / "missing.dll").c_str(), FALSE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(PeResources, AnUpdateOnAFullDiskFailsAndKeepsTheFile) {
  KvxTest::SmallDisk disk(dir_ / "small", 1 << 20);
  // The small disk cannot be mounted everywhere; the test is then skipped with the reason.
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  std::string file = disk / "strings.dll";
  KvxTest::WriteFile(file, KvxTest::ReadFile(Fixture("strings.dll")));
  const std::string original = KvxTest::ReadFile(file);
  disk.Fill();
  EXPECT_FALSE(Update(file, RT_STRING, 2, 1033, std::string(64, 'x')));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  // Compared with == so that a failure does not print two binary files.
  EXPECT_TRUE(KvxTest::ReadFile(file) == original);
  EXPECT_EQ(disk.Names(), std::vector<std::string>{"strings.dll"});
}

}  // namespace
