/*
 * Checks FileSearch and the helpers that test for existence and add up sizes. A search object is
 * built from a directory and a pattern, then Find is called until it returns false or raises an
 * error, with the current match in foundPath. Once it has ended either way, a further call is an
 * error, so the tests make a new object for another search. The size tests build a small tree with
 * known byte counts and compare totals, limits and error texts.
 */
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

class Search : public DriveFixture {
 protected:
  // Every match of a search with the given flags; the error code of the
  // call that ended it (0 when it ran out).
  std::vector<std::string> Walk(FileSearch& s, uint32_t flags, int* code) {
    // Kept outside the lambda, so matches gathered before an error are still returned.
    std::vector<std::string> found;
    *code = Attempt([&] {
              while (s.Find(flags)) found.push_back(s.foundPath.GetText());
            }).code;
    return found;
  }
};

}  // namespace

TEST_F(Search, DirectoriesWithoutFilesAndSpentSearches) {
  mkdir(C("only").c_str(), 0777);
  mkdir(C("only/sub").c_str(), 0777);
  mkdir(C("empty").c_str(), 0777);
  // Flag 1 leaves directories out of the results and flag 2 turns a search without any match into
  // an error; 3 sets both. The empty directory gives the same error as the one with a
  // subdirectory.
  for (const char* dir : {"C:\\only", "C:\\empty\\"}) {
    FileSearch s(dir, "*.*");
    Outcome o = Attempt([&] { s.Find(3); });
    EXPECT_EQ(o.code, -32) << dir;
    EXPECT_TRUE(
        o.Says("VornToolbox::FileSearch::Find failed because directories were found that match, but no "
               "files were found."))
        << o.log;
    o = Attempt([&] { s.Find(3); });
    EXPECT_EQ(o.code, -30);
    EXPECT_TRUE(o.Says("VornToolbox::FileSearch::Find failed on previous call. It should not be called again."));
  }
  FileSearch s("C:\\only", "*.*");
  bool found = true;
  // Without flag 2 the unreported subdirectory leads to a plain false, but the search is spent all
  // the same.
  EXPECT_EQ(Attempt([&] { found = s.Find(1); }).code, 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(Attempt([&] { s.Find(0); }).code, -30);
}

TEST_F(Search, ReportsFilesAndDirectoriesButNoDotDirectories) {
  mkdir(C("d").c_str(), 0777);
  mkdir(C("d/.svn").c_str(), 0777);
  mkdir(C("d/bin").c_str(), 0777);
  Put("d/.profile", "p");
  Put("d/bin/tool.exe", "t");
  int code;
  FileSearch all("C:\\d", "*.*");
  // The .svn directory is skipped while the .profile file is not, tool.exe stays out because the
  // search does not descend, and a found directory ends in a backslash.
  EXPECT_EQ(Walk(all, 0, &code), (std::vector<std::string>{"C:\\d\\.profile", "C:\\d\\bin\\"}));
  EXPECT_EQ(code, 0);
  // After the final false, foundPath still holds the last match.
  EXPECT_EQ(all.foundPath.GetAttributes() & StrictPath::KindMask, StrictPath::KindDirectory);
  // The one-argument form takes directory and pattern from a single path.
  FileSearch files("C:\\d\\*");
  EXPECT_EQ(Walk(files, 3, &code), (std::vector<std::string>{"C:\\d\\.profile"}));
  // With flag 2 set, running out after at least one match is still no error.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(files.foundPath.GetAttributes() & StrictPath::KindMask, StrictPath::KindFile);
  EXPECT_STREQ(files.directory.GetText(), "C:\\d\\");
}

TEST_F(Search, NoMatch) {
  mkdir(C("d").c_str(), 0777);
  {
    FileSearch s("C:\\d", "*.xml");
    Outcome o = Attempt([&] { s.Find(3); });
    EXPECT_EQ(o.code, -12);
    EXPECT_TRUE(o.Says("Windows function FindFirstFile returned an error. Error code: 2")) << o.log;
  }
  {
    FileSearch s("C:\\d", "*.xml");
    bool found = true;
    EXPECT_EQ(Attempt([&] { found = s.Find(0); }).code, 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(Attempt([&] { s.Find(0); }).code, -30);
  }
  {
    // The missing CD-ROM answers with "not ready".
    FileSearch s("D:\\", "*.*");
    Outcome o = Attempt([&] { s.Find(3); });
    EXPECT_EQ(o.code, -12);
    EXPECT_TRUE(o.Says("Error code: 21")) << o.log;
  }
}

TEST_F(Search, ExistenceAndSizes) {
  Put("f5000", std::string(5000, 'x'));
  Put("tree/a", std::string(100, 'a'));
  Put("tree/sub/b", std::string(200, 'b'));
  Put("tree/sub/deeper/c", std::string(300, 'c'));
  mkdir(C("tree/.hidden").c_str(), 0777);
  Put("tree/.hidden/skipped", std::string(1000, 'h'));
  EXPECT_TRUE(FileExists("C:\\f5000"));
  EXPECT_FALSE(FileExists("C:\\tree"));
  EXPECT_TRUE(DirectoryExists("c:\\TREE\\"));
  EXPECT_FALSE(DirectoryExists("C:\\f5000"));
  // A drive that is not ready counts as a missing directory and raises nothing.
  EXPECT_FALSE(DirectoryExists("D:\\"));
  EXPECT_FALSE(FileExists(nullptr));

  uint64_t size = 0;
  Outcome o = Attempt([&] { size = GetFileSize("C:\\f5000", 4096); });
  // A size over the limit is cut to the limit, with a warning in the log.
  EXPECT_EQ(size, 4096u);
  EXPECT_TRUE(
      o.Says("WARNING: VornToolbox: VornToolbox::GetFileSize returning incorrect file size because size "
             "exceeds specified limit. File: C:\\f5000 Size: 5000, Limit: 4096"))
      << o.log;
  Attempt([&] { size = GetFileSize("C:\\f5000", 1 << 20); });
  EXPECT_EQ(size, 5000u);
  o = Attempt([&] { GetFileSize("C:\\none", 10); });
  EXPECT_EQ(o.code, -12);
  EXPECT_TRUE(o.Says("Error accessing file \"C:\\none\".")) << o.log;
  EXPECT_TRUE(o.Says("VornToolbox: VornToolbox::GetFileSize failed. File: C:\\none Size limit: 10")) << o.log;
  EXPECT_TRUE(o.Says("Windows function GetFileAttributes returned an error")) << o.log;

  Attempt([&] { size = GetDirectorySize("C:\\tree\\", 1 << 20); });
  // 100 + 200 + 300 = 600; the 1000 bytes under .hidden are not counted.
  EXPECT_EQ(size, 600u);
  Attempt([&] { size = GetDirectorySize("C:\\tree", 450); });
  EXPECT_EQ(size, 450u);
  // The recursive variant gives 0 for a missing directory, where GetDirectorySize fails with -12.
  Attempt([&] { size = GetDirectorySizeRecursive("C:\\nothing\\", 100); });
  EXPECT_EQ(size, 0u);
  o = Attempt([&] { GetDirectorySize("C:\\f5000", 100); });
  EXPECT_EQ(o.code, -32);
  EXPECT_TRUE(o.Says("     The directory given is actually a file.")) << o.log;
  EXPECT_TRUE(o.Says("Error accessing directory \"C:\\f5000\".")) << o.log;
  o = Attempt([&] { GetDirectorySize("C:\\nothing", 100); });
  EXPECT_EQ(o.code, -12);

  EXPECT_EQ(ConvertFileSizeBytesToMB(1048575), 0u);
  EXPECT_EQ(ConvertFileSizeBytesToMB(1048576), 1u);
  // The division rounds down, and (2^52 - 1) / 2^20 gives 2^32 - 1, the largest 32-bit result; one
  // byte more would need 2^32 and is refused.
  EXPECT_EQ(ConvertFileSizeBytesToMB((1ull << 52) - 1), 0xFFFFFFFFu);
  o = Attempt([] { ConvertFileSizeBytesToMB(1ull << 52); });
  EXPECT_EQ(o.code, -40);
  EXPECT_TRUE(o.Says("     File size exceeds ULONG_MAX (4096 terabytes).")) << o.log;
  EXPECT_TRUE(o.Says("VornToolbox: VornToolbox::ConvertFileSizeBytesToMB failed. FileSizeInBytes: 4503599627370496"))
      << o.log;
  // 4096 MB is 2^32 bytes, so the multiplication has to be done in 64 bits.
  EXPECT_EQ(ConvertFileSizeMBToBytes(4096), 4096ull << 20);
}
