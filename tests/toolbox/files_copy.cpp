/*
 * Runs CopyFileIgnoreAttribs against a test drive: files are put down by host path, copied by
 * Windows path inside Attempt, and then judged by error code, debug log, target bytes and
 * attributes. A C callback appends the progress reports to the global steps vector and can also
 * ask for an abort while the copy is still running. The fixture clears that vector, the abort
 * switch and the toolbox's abort state before a test starts, because all three outlive a single
 * test.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "paths_support.h"
#include "platform/files_fixture.h"
#include "toolbox/Files.h"

using namespace VornToolbox;
using KvxTest::Attempt;
using KvxTest::Outcome;

namespace {

struct Step {
  std::string message;
  uint32_t value, range;
};
std::vector<Step> steps;
bool abortMidway = false;

extern "C" void RecordCopyProgress(const char* message, uint32_t value, uint32_t range) {
  steps.push_back({message, value, range});
  // The bounds leave out the first report (0) and the last (100), so an abort needs a file large
  // enough to report some value in between.
  if (abortMidway && value > 0 && value < 100) RequestAbort();
}

class CopyFile : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    steps.clear();
    abortMidway = false;
    ClearAbort();
    SetCProgressCallback(RecordCopyProgress);
  }
  void TearDown() override {
    // The callback is registered outside the fixture object, so it is removed here or later copies
    // would go on filling steps.
    SetCProgressCallback(nullptr);
    ClearAbort();
    DriveFixture::TearDown();
  }
  // Skipping names that begin with a dot leaves out "." and "..", but hidden files go uncounted
  // too.
  size_t EntryCount(const std::string& dir) {
    size_t n = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
  }
};

}  // namespace

TEST_F(CopyFile, CopiesWithProgressOntoReadOnlyTargets) {
  // The 5 extra bytes make the size uneven, so a copy that moved whole power-of-two blocks only
  // would fail the content check.
  std::string data(2 * 1024 * 1024 + 5, 'q');
  Put("src/a.bin", data);
  chmod(C("src/a.bin").c_str(), 0444);
  Put("dst/a.bin", "old");
  chmod(C("dst/a.bin").c_str(), 0444);
  EXPECT_EQ(Attempt([] { CopyFileIgnoreAttribs("C:\\src\\a.bin", "C:\\dst\\a.bin", false); }).code, 0);
  EXPECT_EQ(KvxTest::ReadFile(C("dst/a.bin")), data);
  // Both files were read-only, yet only the archive bit is left: the attribute comes neither from
  // the source nor from the replaced target.
  EXPECT_EQ(Win::GetFileAttributesA("C:\\dst\\a.bin"), Win::FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps.front().value, 0u);
  EXPECT_EQ(steps.back().value, 100u);
  EXPECT_EQ(steps.back().range, 100u);
  EXPECT_EQ(steps.back().message, "C:\\dst\\a.bin");

  // An empty file reaches 100 at once; a '%' in the name is kept as it is.
  steps.clear();
  Put("src/100%.txt", "");
  EXPECT_EQ(Attempt([] { CopyFileIgnoreAttribs("C:\\src\\100%.txt", "C:\\dst\\100%.txt", false); }).code, 0);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].value, 100u);
  EXPECT_EQ(steps[0].message, "C:\\dst\\100%.txt");

  // A small file: one step, when it is complete.
  steps.clear();
  Put("src/small.txt", "small");
  EXPECT_EQ(Attempt([] { CopyFileIgnoreAttribs("C:\\src\\small.txt", "C:\\dst\\small.txt", false); }).code, 0);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].value, 100u);
}

TEST_F(CopyFile, AbortInTheMiddleKeepsTheOldTarget) {
  Put("src/big.bin", std::string(4 * 1024 * 1024, 'n'));
  Put("dst/big.bin", "old content");
  chmod(C("dst/big.bin").c_str(), 0444);
  abortMidway = true;
  Outcome o = Attempt([] { CopyFileIgnoreAttribs("C:\\src\\big.bin", "C:\\dst\\big.bin", false); });
  EXPECT_EQ(o.code, -100);
  EXPECT_GT(steps.back().value, 0u);
  EXPECT_LT(steps.back().value, 100u);
  EXPECT_EQ(KvxTest::ReadFile(C("dst/big.bin")), "old content");
  EXPECT_EQ(Win::GetFileAttributesA("C:\\dst\\big.bin"), Win::FILE_ATTRIBUTE_ARCHIVE | Win::FILE_ATTRIBUTE_READONLY);
  // One entry means that the aborted copy left no partial file beside the old target.
  EXPECT_EQ(EntryCount(C("dst")), 1u);
}

TEST_F(CopyFile, Failures) {
  Put("src/Same.txt", "precious");
  chmod(C("src/Same.txt").c_str(), 0444);
  // The same file under another case: refused, and nothing about it changes.
  Outcome o = Attempt([] { CopyFileIgnoreAttribs("C:\\src\\Same.txt", "C:\\SRC\\SAME.TXT", false); });
  EXPECT_EQ(o.code, -12);
  EXPECT_TRUE(o.Says("Windows function CopyFileEx returned an error. Error code: 32")) << o.log;
  EXPECT_EQ(KvxTest::ReadFile(C("src/Same.txt")), "precious");
  EXPECT_EQ(Win::GetFileAttributesA("C:\\src\\Same.txt"), Win::FILE_ATTRIBUTE_ARCHIVE | Win::FILE_ATTRIBUTE_READONLY);

  o = Attempt([] { CopyFileIgnoreAttribs("C:\\src\\none.txt", "C:\\dst.txt", false); });
  EXPECT_EQ(o.code, -12);
  EXPECT_TRUE(o.Says("Could not copy file (source = \"C:\\src\\none.txt\"; destination = \"C:\\dst.txt\").")) << o.log;
  EXPECT_TRUE(o.Says("VornToolbox: VornToolbox::CopyFileIgnoreAttribs failed.")) << o.log;
  // D: has no medium, hence 21 (device not ready).
  o = Attempt([] { CopyFileIgnoreAttribs("C:\\src\\Same.txt", "D:\\x.txt", false); });
  EXPECT_TRUE(o.Says("Error code: 21")) << o.log;
  Put("exists.txt", "e");
  // With true as the last argument an existing target is an error, 80 (file exists), and its
  // content stays.
  o = Attempt([] { CopyFileIgnoreAttribs("C:\\src\\Same.txt", "C:\\exists.txt", true); });
  EXPECT_TRUE(o.Says("Error code: 80")) << o.log;
  EXPECT_EQ(KvxTest::ReadFile(C("exists.txt")), "e");
}
