/*
 * Checks how directories are created, emptied and deleted through Windows paths, on drives that
 * the fixture maps to folders of a temporary directory. Each call runs in Attempt, which gives its
 * error code and log, and the result is then looked up on the host through C(), which turns a name
 * on the C: drive into a host path. The erase and link tests keep a file outside the target, so
 * that following a link would show as its loss.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "paths_support.h"
#include "platform/files_fixture.h"
#include "toolbox/Files.h"

using namespace VornToolbox;
using KvxTest::Attempt;
using KvxTest::Outcome;

using Directories = DriveFixture;

TEST_F(Directories, CreateDirectoryRecurse) {
  mkdir(C("x").c_str(), 0777);
  EXPECT_EQ(Attempt([] { CreateDirectoryRecurse("C:\\x\\y\\z\\"); }).code, 0);
  EXPECT_TRUE(KvxTest::Exists(C("x/y/z")));
  // X and Y must match the x and y that exist already, although the host tells upper and lower
  // case apart. Otherwise z2 would land in a second tree.
  EXPECT_EQ(Attempt([] { CreateDirectoryRecurse("c:\\X\\Y\\z2"); }).code, 0);
  EXPECT_TRUE(KvxTest::Exists(C("x/y/z2")));
  EXPECT_EQ(Attempt([] { CreateDirectoryRecurse("\\\\srv\\share\\a\\b"); }).code, 0);
  EXPECT_TRUE(KvxTest::Exists(tmp_ / "share/a/b"));

  Outcome o = Attempt([] { CreateDirectoryRecurse("rel\\dir"); });
  EXPECT_EQ(o.code, -40);
  // The volume check sees the path with a backslash added, while the context line quotes it as the
  // caller passed it.
  EXPECT_TRUE(o.Says("VornToolbox: Non-absolute path 'rel\\dir\\' passed to VornToolbox::StrictPath::GetVolume"))
      << o.log;
  EXPECT_TRUE(o.Says("Error creating directory \"rel\\dir\".")) << o.log;
  Put("file", "f");
  o = Attempt([] { CreateDirectoryRecurse("C:\\file\\sub"); });
  // A file where a parent folder is needed fails with 183, ERROR_ALREADY_EXISTS. It must not be
  // taken for a folder that is already there.
  EXPECT_EQ(o.code, -12);
  EXPECT_TRUE(o.Says("Windows function CreateDirectory returned an error. Error code: 183")) << o.log;
  EXPECT_TRUE(o.Says("VornToolbox: VornToolbox::CreateDirectoryRecurse failed.")) << o.log;
  o = Attempt([] { CreateDirectoryRecurse("D:\\new"); });
  EXPECT_TRUE(o.Says("Error code: 21")) << o.log;
}

TEST_F(Directories, EraseDirectoryContents) {
  Put("outside/keep.txt", "keep");
  Put("build/temp/a.txt", "a");
  Put("build/temp/sub/b.txt", "b");
  chmod(C("build/temp/sub/b.txt").c_str(), 0444);
  ASSERT_EQ(symlink(C("outside").c_str(), C("build/temp/link").c_str()), 0);
  // A directory that doesn't exist counts as erased and is no error.
  EXPECT_EQ(Attempt([] { EraseDirectoryContents("C:\\missing\\", true); }).code, 0);

  EXPECT_EQ(Attempt([] { EraseDirectoryContents("C:\\build\\temp", false); }).code, 0);
  EXPECT_TRUE(KvxTest::Exists(C("build/temp")));
  EXPECT_FALSE(KvxTest::Exists(C("build/temp/a.txt")));
  EXPECT_FALSE(KvxTest::Exists(C("build/temp/sub")));
  // The link inside temp pointed to this folder, so the file is still there only if the link was
  // removed without being entered.
  EXPECT_EQ(KvxTest::ReadFile(C("outside/keep.txt")), "keep");

  // A directory that is itself a link goes as the link, emptied or deleted.
  for (bool deleteDirectory : {false, true}) {
    ASSERT_EQ(symlink(C("outside").c_str(), C("build/temp/dp").c_str()), 0);
    // The trailing backslash matters: on the host, a path that ends in a separator resolves
    // through the link to its target.
    EXPECT_EQ(Attempt([&] { EraseDirectoryContents("C:\\build\\temp\\dp\\", deleteDirectory); }).code, 0);
    // The link goes even when only emptying was asked for, which also lets the second pass create
    // it again.
    EXPECT_FALSE(IsLink("C:\\build\\temp\\dp"));
    EXPECT_EQ(KvxTest::ReadFile(C("outside/keep.txt")), "keep");
  }

  Put("build/temp/c.txt", "c");
  EXPECT_EQ(Attempt([] { EraseDirectoryContents("C:\\BUILD\\temp\\", true); }).code, 0);
  EXPECT_FALSE(KvxTest::Exists(C("build/temp")));
  // Only the named directory is deleted, not the parent it leaves empty.
  EXPECT_TRUE(KvxTest::Exists(C("build")));
}

// The folders a build makes for itself are never written through: a link
// there goes as a link, whatever it points at (or when it points nowhere).
TEST_F(Directories, OwnDirectoriesReplaceLinks) {
  Put("outside/keep.txt", "keep");
  Put("build/file.txt", "f");
  struct Case {
    const char* what;
    std::string target;
  } cases[] = {{"a link to a folder", C("outside")},
               {"a link to a file", C("outside/keep.txt")},
               {"a dangling link", C("gone")}};
  for (const Case& c : cases) {
    for (const char* path : {"C:\\build\\temp", "C:\\build\\temp\\"}) {
      ASSERT_EQ(symlink(c.target.c_str(), C("build/temp").c_str()), 0);
      EXPECT_TRUE(IsLink(path)) << c.what;
      EXPECT_EQ(Attempt([&] { CreateOwnDirectory(path); }).code, 0) << c.what;
      struct stat st;
      // lstat doesn't follow links, so this proves that a real folder has taken the link's place.
      ASSERT_EQ(lstat(C("build/temp").c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
      EXPECT_FALSE(IsLink(path));
      EXPECT_EQ(KvxTest::ReadFile(C("outside/keep.txt")), "keep") << c.what;
      // Clears the name for the next round, where symlink would fail on an existing entry.
      rmdir(C("build/temp").c_str());
    }
  }
  // Folders and files that are no links stay; RemoveLink leaves them alone.
  Put("build/temp/a.txt", "a");
  EXPECT_EQ(Attempt([] { CreateOwnDirectory("C:\\build\\temp\\"); }).code, 0);
  EXPECT_EQ(KvxTest::ReadFile(C("build/temp/a.txt")), "a");
  // RemoveLink returns false for a folder, a file, a missing name and a root, and the file read
  // below must still have its content.
  for (const char* path : {"C:\\build\\temp", "C:\\build\\file.txt", "C:\\build\\missing", "C:\\"})
    EXPECT_FALSE(RemoveLink(path)) << path;
  EXPECT_EQ(KvxTest::ReadFile(C("build/file.txt")), "f");
}

TEST_F(Directories, EraseRefusesRoots) {
  Put("precious.txt", "p");
  // Several spellings of a root: with and without the backslash, with a "." part, a network share
  // and the Z: drive. Emptying is refused just like deleting, since it would lose the same files.
  for (const char* root : {"C:\\", "C:", "c:\\.\\", "\\\\srv\\share\\", "Z:\\"}) {
    Outcome o = Attempt([&] { EraseDirectoryContents(root, true); });
    EXPECT_EQ(o.code, -30) << root;
    EXPECT_TRUE(o.Says("The root directory of a volume cannot be deleted")) << o.log;
    EXPECT_TRUE(o.Says("Error deleting directory")) << o.log;
    EXPECT_EQ(Attempt([&] { EraseDirectoryContents(root, false); }).code, -30) << root;
  }
  // The directory of the C: drive under its Z: name.
  std::string other = tmp_.Win("c");
  Outcome o = Attempt([&] { EraseDirectoryContents(other.c_str(), false); });
  // This path is no root by its spelling, so it gets past the check that gives -30. It is refused
  // later with 5, ERROR_ACCESS_DENIED, because the folder it names is the one behind the C: drive.
  EXPECT_EQ(o.code, -12);
  EXPECT_TRUE(o.Says("Windows function SHFileOperation returned an error. Error code: 5")) << o.log;
  EXPECT_TRUE(o.Says("VornToolbox: VornToolbox::EraseDirectoryContents failed. Path: " + other + " DeleteDirectory: 0"))
      << o.log;
  EXPECT_EQ(KvxTest::ReadFile(C("precious.txt")), "p");
}
