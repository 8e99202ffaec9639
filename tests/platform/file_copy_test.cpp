/*
 * Copies and moves files with the Windows calls on a mapped drive, then looks at the host files
 * for contents, mode, time and leftovers. Routine is handed to CopyFileExA with a Progress as its
 * data pointer: it records each report there and may end the copy midway. Entries lists the target
 * folder afterwards, so a temporary file left by a stopped or refused copy would show. Where the
 * last error is set to 0 before a call, an old code cannot pass for a new one.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "files_fixture.h"
#include "support/SmallDisk.h"

using namespace Win;

namespace {

struct Progress {
  std::vector<std::pair<LONGLONG, LONGLONG>> calls;  // (total, transferred)
  std::vector<DWORD> reasons;
  // At -1 the copy is never stopped. At 1 a report with 0 bytes done passes, and the first one
  // after some data stops the copy.
  LONGLONG cancelAfter = -1;  // cancel once this much was transferred
  DWORD answer = PROGRESS_CANCEL;
};

DWORD Routine(LARGE_INTEGER total, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD reason, HANDLE,
              HANDLE, void* data) {
  auto* p = static_cast<Progress*>(data);
  p->calls.emplace_back(total.QuadPart, done.QuadPart);
  p->reasons.push_back(reason);
  // The report is recorded before this decision, so the last entry of calls is the one that ended
  // the copy.
  if (p->cancelAfter >= 0 && done.QuadPart >= p->cancelAfter) return p->answer;
  return PROGRESS_CONTINUE;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  // Leaves out only . and .. themselves; a hidden name such as .tmp is listed. A folder that
  // cannot be opened gives an empty list.
  while (dirent* e = d ? readdir(d) : nullptr)
    if (e->d_name[0] != '.' || (e->d_name[1] && (e->d_name[1] != '.' || e->d_name[2]))) names.push_back(e->d_name);
  if (d) closedir(d);
  return names;
}

}  // namespace

using Copy = DriveFixture;

TEST_F(Copy, CopiesWithProgressKeepingTimeAndMode) {
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  Put("src/a.bin", data);
  // The first value is the access time, the second the modification time, which is the one
  // compared below.
  struct utimbuf t = {1000000000, 1200000000};
  utime(C("src/a.bin").c_str(), &t);
  chmod(C("src/a.bin").c_str(), 0640);
  mkdir(C("dst").c_str(), 0777);
  Progress p;
  ASSERT_TRUE(CopyFileExA("C:\\SRC\\a.bin", "C:\\dst\\b.bin", Routine, &p, nullptr, 0)) << GetLastError();
  EXPECT_EQ(KvxTest::ReadFile(C("dst/b.bin")), data);
  struct stat st;
  ASSERT_EQ(stat(C("dst/b.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1200000000);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The opening report with 0 bytes, the last with all of them, and at least one more.
  ASSERT_GE(p.calls.size(), 3u);
  EXPECT_EQ(p.reasons.front(), CALLBACK_STREAM_SWITCH);
  EXPECT_EQ(p.calls.front(), std::make_pair(LONGLONG(data.size()), LONGLONG(0)));
  EXPECT_EQ(p.calls.back(), std::make_pair(LONGLONG(data.size()), LONGLONG(data.size())));
  EXPECT_EQ(Entries(C("dst")), std::vector<std::string>{"b.bin"});

  // An empty file reports once, with nothing to transfer.
  Put("src/empty", "");
  Progress e;
  ASSERT_TRUE(CopyFileExA("C:\\src\\empty", "C:\\dst\\empty", Routine, &e, nullptr, 0));
  EXPECT_EQ(e.calls, (std::vector<std::pair<LONGLONG, LONGLONG>>{{0, 0}}));
}

// A read-only source gives a read-only copy, or a writable one on request,
// new or replacing a target.
TEST_F(Copy, WritableFlagAddsTheOwnersWritePermission) {
  Put("src/ro.txt", "ro");
  chmod(C("src/ro.txt").c_str(), 0444);
  mkdir(C("dst").c_str(), 0777);
  struct stat st;
  ASSERT_TRUE(CopyFileExA("C:\\src\\ro.txt", "C:\\dst\\plain.txt", nullptr, nullptr, nullptr, 0));
  ASSERT_EQ(stat(C("dst/plain.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0200, 0u);
  Put("dst/w.txt", "old");
  // The first name is new; the second finds w.txt in spite of its case and replaces it, so three
  // names are counted at the end, not four.
  for (const char* target : {"C:\\dst\\new.txt", "C:\\dst\\W.TXT"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(CopyFileExA("C:\\src\\ro.txt", target, nullptr, nullptr, nullptr, KVX_COPY_FILE_WRITABLE));
  }
  for (const char* name : {"dst/new.txt", "dst/w.txt"}) {
    ASSERT_EQ(stat(C(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0200, 0200u) << name;
    EXPECT_EQ(KvxTest::ReadFile(C(name)), "ro") << name;
  }
  EXPECT_EQ(Entries(C("dst")).size(), 3u);
}

TEST_F(Copy, CancelledCopyLeavesTheOldTargetIntact) {
  std::string data(4 * 1024 * 1024, 'n');
  Put("src/big.bin", data);
  Put("dst/big.bin", "old content");
  // Both answers are held to the same result: the old bytes stay and no part of the new file does.
  for (DWORD answer : {DWORD(PROGRESS_CANCEL), DWORD(PROGRESS_STOP)}) {
    Progress p;
    p.cancelAfter = 1;
    p.answer = answer;
    SetLastError(0);
    EXPECT_FALSE(CopyFileExA("C:\\src\\big.bin", "C:\\dst\\big.bin", Routine, &p, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
    // More than 0 and less than the full size shows that the copy was stopped with data already
    // transferred.
    EXPECT_GT(p.calls.back().second, 0);
    EXPECT_LT(p.calls.back().second, LONGLONG(data.size()));
    EXPECT_EQ(KvxTest::ReadFile(C("dst/big.bin")), "old content");
    EXPECT_EQ(Entries(C("dst")), std::vector<std::string>{"big.bin"});
  }
  // A new target stopped midway is removed again.
  Progress p;
  p.cancelAfter = 1;
  EXPECT_FALSE(CopyFileExA("C:\\src\\big.bin", "C:\\dst\\fresh.bin", Routine, &p, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
  EXPECT_EQ(Entries(C("dst")), std::vector<std::string>{"big.bin"});
  // The flag is set before the call, so the copy ends although there is no routine to ask.
  BOOL cancel = TRUE;
  EXPECT_FALSE(CopyFileExA("C:\\src\\big.bin", "C:\\dst\\new.bin", nullptr, nullptr, &cancel, 0));
  EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
  EXPECT_EQ(Entries(C("dst")), std::vector<std::string>{"big.bin"});
}

TEST_F(Copy, RefusedCopies) {
  Put("src/Same.txt", "precious");
  Put("src/ro.txt", "ro");
  Put("dst/ro.txt", "old");
  chmod(C("dst/ro.txt").c_str(), 0444);
  mkdir(C("dst/dir").c_str(), 0777);
  // A second name for the same file, which comparing the paths cannot reveal. Truncating such a
  // target would destroy the source.
  ASSERT_EQ(link(C("src/Same.txt").c_str(), C("src/hard.txt").c_str()), 0);
  // The codes keep apart a missing file in an existing folder (file not found) and a missing
  // folder on either side (path not found).
  struct Case {
    const char* from;
    const char* to;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"C:\\src\\Same.txt", "C:\\SRC\\same.TXT", 0, ERROR_SHARING_VIOLATION},
      {"C:\\src\\Same.txt", "C:\\src\\hard.txt", 0, ERROR_SHARING_VIOLATION},
      {"C:\\src\\ro.txt", "C:\\dst\\ro.txt", 0, ERROR_ACCESS_DENIED},
      {"C:\\src\\ro.txt", "C:\\dst\\dir", 0, ERROR_ACCESS_DENIED},
      {"C:\\src", "C:\\dst\\x", 0, ERROR_ACCESS_DENIED},
      {"C:\\src\\none.txt", "C:\\dst\\x", 0, ERROR_FILE_NOT_FOUND},
      {"C:\\none\\none.txt", "C:\\dst\\x", 0, ERROR_PATH_NOT_FOUND},
      {"C:\\src\\ro.txt", "C:\\none\\x", 0, ERROR_PATH_NOT_FOUND},
      {"C:\\src\\Same.txt", "C:\\src\\ro.txt", COPY_FILE_FAIL_IF_EXISTS, ERROR_FILE_EXISTS},
  };
  for (auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(CopyFileExA(c.from, c.to, nullptr, nullptr, nullptr, c.flags)) << c.from << " -> " << c.to;
    EXPECT_EQ(GetLastError(), c.error) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(KvxTest::ReadFile(C("src/Same.txt")), "precious");
  EXPECT_EQ(KvxTest::ReadFile(C("src/ro.txt")), "ro");
  EXPECT_EQ(KvxTest::ReadFile(C("dst/ro.txt")), "old");
  EXPECT_EQ(Entries(C("dst")), (std::vector<std::string>{"dir", "ro.txt"})) << "no temporary file stays";
}

TEST_F(Copy, ReplacesAnExistingTargetUnderItsOwnName) {
  Put("src/a.txt", "new");
  Put("dst/A.TXT", "old");
  ASSERT_TRUE(CopyFileA("C:\\src\\a.txt", "C:\\dst\\a.txt", FALSE));
  EXPECT_EQ(KvxTest::ReadFile(C("dst/A.TXT")), "new");
  // The copy went into the existing name: the folder holds A.TXT and no second a.txt.
  EXPECT_EQ(Entries(C("dst")), std::vector<std::string>{"A.TXT"});
}

TEST_F(Copy, MoveFileEx) {
  Put("a.txt", "a");
  Put("b.txt", "b");
  EXPECT_FALSE(MoveFileExA("C:\\a.txt", "C:\\b.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(MoveFileExA("C:\\a.txt", "C:\\b.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(KvxTest::ReadFile(C("b.txt")), "a");
  EXPECT_FALSE(KvxTest::Exists(C("a.txt")));
  mkdir(C("d").c_str(), 0777);
  ASSERT_TRUE(MoveFileExA("C:\\d", "C:\\e", MOVEFILE_COPY_ALLOWED));
  EXPECT_TRUE(KvxTest::Exists(C("e")));
}

// Copies onto a full disk, and moves onto it from another disk: each fails
// with ERROR_DISK_FULL, an existing target keeps its bytes and a new one is
// not left behind.
TEST_F(Copy, CopiesOnAFullDiskFailAndKeepTheTarget) {
  KvxTest::SmallDisk disk(tmp_ / "small", 1 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  // Twice the size of the whole disk, so it could not fit even before Fill.
  Put("src/big.bin", std::string(2 << 20, 'b'));
  KvxTest::WriteFile(disk / "old.bin", "old content");
  const std::string old = HostToWindows(disk / "old.bin"), fresh = HostToWindows(disk / "new.bin");
  // Fill comes after old.bin is written, which needs space itself.
  disk.Fill();
  EXPECT_FALSE(CopyFileExA("C:\\src\\big.bin", old.c_str(), nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_FALSE(CopyFileExA("C:\\src\\big.bin", fresh.c_str(), nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  // Between two disks a move is a copy followed by removal of the source; when the copy fails, the
  // source has to stay.
  EXPECT_FALSE(MoveFileExA("C:\\src\\big.bin", old.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_TRUE(KvxTest::Exists(C("src/big.bin")));
  EXPECT_EQ(KvxTest::ReadFile(disk / "old.bin"), "old content");
  EXPECT_EQ(disk.Names(), std::vector<std::string>{"old.bin"});
}
