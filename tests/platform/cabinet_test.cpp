// Cabinets: what we write is read by gcab (listing and extraction, content
// byte-equal), across folders, after renaming; refusals and cancels leave
// no file; the reader refuses malformed cabinets.
#include "platform/Cabinet.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "cabinet_support.h"
#include "files_fixture.h"
#include "support/SmallDisk.h"

namespace {

using Win::CabinetEntry;
using Win::CabinetSource;

// Each test sees a file in two ways: C(rel) is its path on the host, for gcab, ReadFile and
// directory listings, and "C:\\" + rel is the path given to the cabinet functions.
class CabinetTest : public DriveFixture {
 protected:
  // Writes a file below C: and returns the source entry for it.
  CabinetSource Source(const std::string& rel, const std::string& data, const std::string& name) {
    Put(rel, data);
    // rel keeps its forward slashes, so the path handed over can be mixed, such as
    // C:\in/readme.txt.
    return {"C:\\" + rel, name};
  }
  // The echo puts the exit status on the last line. When args end in >/dev/null, the 2>&1 that
  // follows sends errors there as well, and an exact match with "rc=0\n" then tests the status
  // alone.
  std::string Gcab(const std::string& args) { return KvxTest::RunCommand("gcab " + args + " 2>&1; echo rc=$?"); }
  // "name size" lines of `gcab -l`.
  std::string GcabList(const std::string& rel) {
    return KvxTest::RunCommand("gcab -l '" + C(rel) + "' | awk '{print $1, $2}'; echo rc=$?");
  }
  // Names in the directory below C:.
  std::vector<std::string> Entries(const std::string& rel = "") {
    std::vector<std::string> names;
    DIR* d = opendir(C(rel).c_str());
    // A directory that cannot be opened gives a null d, which ends the loop before its first pass,
    // so a missing directory reads as an empty list.
    while (dirent* e = d ? readdir(d) : nullptr)
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    if (d) closedir(d);
    // readdir promises no order; sorting lets the tests compare with literal lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  uint16_t FolderCount(const std::string& rel) {
    std::string cab = KvxTest::ReadFile(C(rel));
    // The folder count is a little-endian 16-bit field at offset 26 of the cabinet header: bytes
    // 0C 00 give 12. The casts to uint8_t keep a byte of 0x80 or more from being sign-extended
    // into the other bits. The file must hold at least 28 bytes, as nothing checks its length
    // here.
    return static_cast<uint16_t>(static_cast<uint8_t>(cab[26]) | static_cast<uint8_t>(cab[27]) << 8);
  }
};

using CabinetData::Random;
using CabinetData::Text;

TEST_F(CabinetTest, GcabListsAndExtractsWhatWeWriteInOrder) {
  // The names are deliberately out of alphabetical order, so the listing below shows that the
  // given order is kept. The sizes include an empty file and two larger than the 32 KiB that one
  // cabinet data block can hold.
  std::vector<CabinetSource> files = {
      Source("in/readme.txt", Text(5000), "zeta.txt"),
      Source("in/random.bin", Random(70000, 1), "Alpha.bin"),
      Source("in/empty.dat", "", "empty"),
      Source("in/zeros.bin", std::string(100000, '\0'), "mid.dat"),
  };
  mkdir(C("out").c_str(), 0777);
  std::vector<std::thread::id> threads;
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  auto progress = [&](uint64_t done, uint64_t total) {
    threads.push_back(std::this_thread::get_id());
    calls.push_back({done, total});
    return true;
  };
  ASSERT_EQ(Win::CreateCabinet("C:\\out\\app.cab", files, progress), Win::ERROR_SUCCESS);
  // Success is expected in the last error too, not only in the returned code.
  EXPECT_EQ(Win::GetLastError(), Win::ERROR_SUCCESS);

  EXPECT_EQ(GcabList("out/app.cab"), "zeta.txt 5000\nAlpha.bin 70000\nempty 0\nmid.dat 100000\nrc=0\n");
  std::vector<CabinetEntry> entries;
  ASSERT_EQ(Win::ListCabinet("C:\\out\\app.cab", entries), Win::ERROR_SUCCESS);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1].name, "Alpha.bin");
  EXPECT_EQ(entries[1].size, 70000u);

  EXPECT_EQ(Gcab("-x -C '" + C("x") + "' '" + C("out/app.cab") + "' >/dev/null"), "rc=0\n");
  EXPECT_EQ(KvxTest::ReadFile(C("x/zeta.txt")), KvxTest::ReadFile(C("in/readme.txt")));
  EXPECT_EQ(KvxTest::ReadFile(C("x/Alpha.bin")), KvxTest::ReadFile(C("in/random.bin")));
  EXPECT_EQ(KvxTest::ReadFile(C("x/mid.dat")), std::string(100000, '\0'));
  // The empty file has no content to compare, so its presence is what counts.
  EXPECT_TRUE(KvxTest::Exists(C("x/empty")));

  // Progress: on this thread, from nothing to everything, never backwards.
  ASSERT_GE(calls.size(), 2u);
  // The total is the uncompressed size of all sources: 5000 + 70000 + 0 + 100000 = 175000.
  EXPECT_EQ(calls.front(), std::make_pair(uint64_t(0), uint64_t(175000)));
  EXPECT_EQ(calls.back(), std::make_pair(uint64_t(175000), uint64_t(175000)));
  // Equal neighbours are allowed: a call may repeat the count of the one before it.
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  // A leftover temporary file beside the cabinet would show up here.
  EXPECT_EQ(Entries("out"), std::vector<std::string>{"app.cab"});
}

// Twelve files of 1 MiB make twelve folders (a small cabinet's are of
// 1 MiB); renaming to longer and shorter
// names moves every folder's data, which gcab must still find.
TEST_F(CabinetTest, FoldersJoinAndRenamedEntriesExtract) {
  std::vector<CabinetSource> files;
  for (int i = 0; i < 12; ++i) {
    // Odd files are random and even ones are text, so folders that hardly shrink alternate with
    // folders that shrink a lot.
    std::string data = i % 2 ? Random(1 << 20, i) : Text(1 << 20);
    files.push_back(Source("in/f" + std::to_string(i), data, "file" + std::to_string(i)));
  }
  ASSERT_EQ(Win::CreateCabinet("C:\\big.cab", files), Win::ERROR_SUCCESS);
  EXPECT_EQ(FolderCount("big.cab"), 12);
  std::string before = KvxTest::ReadFile(C("big.cab"));

  // The first, a middle and the last entry are renamed. A key that matches no entry is passed over
  // without an error.
  std::map<std::string, std::string> renames = {{"file0", "file0.A_MUCH_LONGER_KEY_TRQ582"},
                                                {"file5", "f5"},
                                                {"file11", "file11.TRQ582"},
                                                {"not-there", "ignored"}};
  ASSERT_EQ(Win::RenameCabinetEntries("C:\\big.cab", renames), Win::ERROR_SUCCESS);
  std::string after = KvxTest::ReadFile(C("big.cab"));
  // The compressed data is copied as it was.
  EXPECT_EQ(after.size(), before.size() + (30 - 5) + (2 - 5) + (13 - 6));
  // The names stand before the data, so all data moves by 25 - 3 + 7 = 29 bytes; counting from the
  // end lines the two files up again. The last file is 1 MiB of random bytes, so this tail of
  // 1,000,000 bytes lies within compressed data.
  EXPECT_EQ(after.substr(after.size() - 1000000), before.substr(before.size() - 1000000));

  std::string listing = GcabList("big.cab");
  EXPECT_EQ(listing.substr(0, listing.find('\n')), "file0.A_MUCH_LONGER_KEY_TRQ582 1048576");
  EXPECT_NE(listing.find("\nf5 1048576\n"), std::string::npos);
  // With rc=0 right behind it, file11 must still be the last entry.
  EXPECT_NE(listing.find("\nfile11.TRQ582 1048576\nrc=0\n"), std::string::npos);
  ASSERT_EQ(Gcab("-x -C '" + C("x") + "' '" + C("big.cab") + "' >/dev/null"), "rc=0\n");
  EXPECT_EQ(KvxTest::ReadFile(C("x/file0.A_MUCH_LONGER_KEY_TRQ582")), KvxTest::ReadFile(C("in/f0")));
  EXPECT_EQ(KvxTest::ReadFile(C("x/f5")), KvxTest::ReadFile(C("in/f5")));
  EXPECT_EQ(KvxTest::ReadFile(C("x/file11.TRQ582")), KvxTest::ReadFile(C("in/f11")));
  // An entry that kept its name must extract as well, since its data moved with the rest.
  EXPECT_EQ(KvxTest::ReadFile(C("x/file7")), KvxTest::ReadFile(C("in/f7")));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"big.cab", "in", "x"}));
}

// A cabinet gcab wrote (the independent writer) is listed and renamed too.
TEST_F(CabinetTest, RenamesACabinetGcabWrote) {
  Put("g/one.txt", Text(3000));
  Put("g/two.bin", Random(5000, 9));
  // Running gcab inside g with bare file names makes the entries one.txt and two.bin, with no
  // directory part.
  ASSERT_EQ(KvxTest::RunCommand("cd '" + C("g") + "' && gcab -c -z ../g.cab one.txt two.bin; echo rc=$?"), "rc=0\n");
  std::vector<CabinetEntry> entries;
  ASSERT_EQ(Win::ListCabinet("C:\\g.cab", entries), Win::ERROR_SUCCESS);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "one.txt");
  ASSERT_EQ(Win::RenameCabinetEntries("C:\\g.cab", {{"two.bin", "two.bin.KEY"}}), Win::ERROR_SUCCESS);
  EXPECT_EQ(GcabList("g.cab"), "one.txt 3000\ntwo.bin.KEY 5000\nrc=0\n");
  ASSERT_EQ(Gcab("-x -C '" + C("x") + "' '" + C("g.cab") + "' >/dev/null"), "rc=0\n");
  EXPECT_EQ(KvxTest::ReadFile(C("x/two.bin.KEY")), KvxTest::ReadFile(C("g/two.bin")));
}

TEST_F(CabinetTest, EmptyListWritesAnEmptyCabinet) {
  ASSERT_EQ(Win::CreateCabinet("C:\\empty.cab", {}), Win::ERROR_SUCCESS);
  EXPECT_EQ(GcabList("empty.cab"), "rc=0\n");
  // The stale entry shows that listing replaces what the vector held instead of adding to it.
  std::vector<CabinetEntry> entries = {{"stale", 1}};
  ASSERT_EQ(Win::ListCabinet("C:\\empty.cab", entries), Win::ERROR_SUCCESS);
  EXPECT_TRUE(entries.empty());
}

// A cancel at the start or after some folders leaves no file, and an
// existing cabinet of that name as it was.
TEST_F(CabinetTest, CancelLeavesNoFile) {
  std::vector<CabinetSource> files;
  for (int i = 0; i < 8; ++i)
    files.push_back(Source("in/f" + std::to_string(i), Random(1 << 20, i), std::to_string(i)));
  Put("out/keep.cab", "old cabinet");
  for (int cancelAt : {1, 2}) {
    SCOPED_TRACE(cancelAt);
    int calls = 0;
    // The callback returns false on call number cancelAt: for 1 at once (1 < 1 fails), for 2 after
    // one true (1 < 2, then 2 < 2 fails).
    auto progress = [&](uint64_t, uint64_t) { return ++calls < cancelAt; };
    EXPECT_EQ(Win::CreateCabinet("C:\\out\\keep.cab", files, progress), Win::ERROR_REQUEST_ABORTED);
    EXPECT_EQ(Win::GetLastError(), Win::ERROR_REQUEST_ABORTED);
    // Once the callback has returned false it must not be called again.
    EXPECT_EQ(calls, cancelAt);
    EXPECT_EQ(Entries("out"), std::vector<std::string>{"keep.cab"});
    EXPECT_EQ(KvxTest::ReadFile(C("out/keep.cab")), "old cabinet");
  }
}

TEST_F(CabinetTest, RefusedCabinetsLeaveNoFile) {
  // A valid source, so that each case below that uses it has just one reason to be refused.
  CabinetSource ok = Source("in/a", "data", "a");
  // Sparse sources of 2 GiB + 1 and 2 GiB, refused before anything is read:
  // too much data, and one file too big for a folder to count its blocks.
  for (auto [name, size] : {std::pair{"in/huge", (off_t(1) << 31) + 1}, std::pair{"in/2GiB", off_t(1) << 31}}) {
    int fd = open(C(name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing data, so these huge files take almost no disk
    // space. At 32 KiB a block, 2 GiB is 65,536 blocks, one more than a 16-bit count can hold.
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }
  std::vector<CabinetSource> tooMany(65536, ok);
  // The names must differ, or the list could be refused for a duplicate name instead of for its
  // length. All entries share one small source file.
  for (size_t i = 0; i < tooMany.size(); ++i) tooMany[i].name = "n" + std::to_string(i);

  struct Case {
    const char* what;
    std::vector<CabinetSource> files;
    const char* target;
    Win::DWORD error;
  } cases[] = {
      {"65,536 files", tooMany, "C:\\out\\x.cab", Win::ERROR_FILE_TOO_LARGE},
      {"over 2 GiB", {ok, {"C:\\in\\huge", "huge"}}, "C:\\out\\x.cab", Win::ERROR_FILE_TOO_LARGE},
      {"a folder over 65,535 blocks", {{"C:\\in\\2GiB", "big"}}, "C:\\out\\x.cab", Win::ERROR_FILE_TOO_LARGE},
      {"empty name", {ok, {"C:\\in\\a", ""}}, "C:\\out\\x.cab", Win::ERROR_INVALID_PARAMETER},
      {"name too long", {{"C:\\in\\a", std::string(256, 'n')}}, "C:\\out\\x.cab", Win::ERROR_INVALID_PARAMETER},
      {"same name twice", {ok, {"C:\\in\\a", "a"}}, "C:\\out\\x.cab", Win::ERROR_ALREADY_EXISTS},
      {"missing source", {ok, {"C:\\in\\missing", "m"}}, "C:\\out\\x.cab", Win::ERROR_FILE_NOT_FOUND},
      {"source is a folder", {{"C:\\in", "dir"}}, "C:\\out\\x.cab", Win::ERROR_ACCESS_DENIED},
      {"target folder missing", {ok}, "C:\\nowhere\\x.cab", Win::ERROR_PATH_NOT_FOUND},
      {"unmapped drive", {ok}, "Q:\\x.cab", Win::ERROR_PATH_NOT_FOUND},
  };
  // This creates the target folder and gives it one known file, which must be all it holds after
  // every case.
  Put("out/.keep", "");
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Win::CreateCabinet(c.target, c.files), c.error);
    EXPECT_EQ(Win::GetLastError(), c.error);
    EXPECT_EQ(Entries("out"), std::vector<std::string>{".keep"});
  }
  // The list also shows that the missing target folder "nowhere" was not created.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"in", "out"}));
}

TEST_F(CabinetTest, MalformedCabinetsAreRefusedAndKept) {
  ASSERT_EQ(Win::CreateCabinet("C:\\good.cab", {Source("a", Text(100), "a"), Source("b", Text(200), "b")}),
            Win::ERROR_SUCCESS);
  std::string good = KvxTest::ReadFile(C("good.cab"));
  std::string badSignature = good;
  badSignature[0] = 'X';
  std::string badFolderIndex = good;
  // The offset is 36 bytes of header, 8 of the single folder entry, then 8 into the first file
  // entry, past its size and its offset in the folder. That is the low byte of the folder index.
  badFolderIndex[36 + 8 + 8] = 5;  // the first file names folder 5 of 1
  // A file entry has 16 fixed bytes before its name, so these 61 bytes end with the "a" and lack
  // the zero that should close it.
  std::string unterminated = good.substr(0, 36 + 8 + 16 + 1);
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"empty file", ""},
      {"not a cabinet", "MZ this is no cabinet at all, but long enough for a header"},
      {"signature", badSignature},
      {"truncated header", good.substr(0, 20)},
      {"truncated file table", good.substr(0, 36 + 8 + 10)},
      {"name without its end", unterminated},
      {"folder index", badFolderIndex},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("bad.cab", c.data);
    std::vector<CabinetEntry> entries;
    EXPECT_EQ(Win::ListCabinet("C:\\bad.cab", entries), Win::ERROR_INVALID_DATA);
    EXPECT_TRUE(entries.empty());
    // The new name b2 is valid and unused, so only the damaged data can be the reason for the
    // refusal.
    EXPECT_EQ(Win::RenameCabinetEntries("C:\\bad.cab", {{"a", "b2"}}), Win::ERROR_INVALID_DATA);
    EXPECT_EQ(KvxTest::ReadFile(C("bad.cab")), c.data);
  }
  std::vector<CabinetEntry> entries;
  EXPECT_EQ(Win::ListCabinet("C:\\missing.cab", entries), Win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Win::RenameCabinetEntries("C:\\missing.cab", {{"a", "b"}}), Win::ERROR_FILE_NOT_FOUND);
  // Bad new names, or two entries of one name, change nothing.
  EXPECT_EQ(Win::RenameCabinetEntries("C:\\good.cab", {{"a", ""}}), Win::ERROR_INVALID_PARAMETER);
  // The cabinet already has an entry b, so renaming a to b would give two of that name.
  EXPECT_EQ(Win::RenameCabinetEntries("C:\\good.cab", {{"a", "b"}}), Win::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(KvxTest::ReadFile(C("good.cab")), good);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a", "b", "bad.cab", "good.cab"}));
}

TEST_F(CabinetTest, WritesOnAFullDiskFailAndKeepTheCabinet) {
  KvxTest::SmallDisk disk(tmp_ / "small", 4 << 20);
  // Where the small disk cannot be mounted, the test is skipped with the reason given.
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  std::vector<CabinetSource> files;
  for (int i = 0; i < 3; ++i)
    files.push_back(Source("in/f" + std::to_string(i), Random(512 << 10, i), "f" + std::to_string(i)));
  const std::string cab = Win::HostToWindows(disk / "out.cab");
  ASSERT_EQ(Win::CreateCabinet(cab, files), Win::ERROR_SUCCESS);
  const std::string before = KvxTest::ReadFile(disk / "out.cab");
  // The disk is filled only after the first cabinet is written and its bytes are saved for the
  // comparison below.
  disk.Fill();
  EXPECT_EQ(Win::CreateCabinet(cab, files), Win::ERROR_DISK_FULL);
  EXPECT_EQ(Win::GetLastError(), Win::ERROR_DISK_FULL);
  EXPECT_EQ(Win::RenameCabinetEntries(cab, {{"f0", "f0.renamed.to.a.longer.name"}}), Win::ERROR_DISK_FULL);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary files in full.
  EXPECT_TRUE(KvxTest::ReadFile(disk / "out.cab") == before);
  EXPECT_EQ(disk.Names(), std::vector<std::string>{"out.cab"});
}

}  // namespace
