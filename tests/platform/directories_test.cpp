/*
 * Creates, removes and deletes directories through the Windows calls and checks the result in the
 * real files behind a mapped drive. The calls get Windows paths, while C and Put work on the host
 * side, so each effect is seen on disk. Delete wraps the shell's delete operation, and the later
 * tests give it names, patterns, links and roots.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "files_fixture.h"

using namespace Win;

using Dirs = DriveFixture;

namespace {
int Delete(const std::string& list) {
  SHFILEOPSTRUCTA op{};
  op.wFunc = FO_DELETE;
  // pFrom is a list of names, each ended by a zero, with one more zero after the last. A caller
  // with several names puts the zeros between them itself.
  std::string from = list + std::string(2, '\0');
  op.pFrom = from.c_str();
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  return SHFileOperationA(&op);
}
}  // namespace

TEST_F(Dirs, CreateAndRemove) {
  EXPECT_TRUE(CreateDirectoryA("C:\\New", nullptr));
  // The same name in another case counts as existing.
  EXPECT_FALSE(CreateDirectoryA("C:\\new", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  Put("file", "");
  EXPECT_FALSE(CreateDirectoryA("C:\\file", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryA("C:\\a\\b", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  Put("New/x", "");
  EXPECT_FALSE(RemoveDirectoryA("C:\\new"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryA("C:\\file"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(RemoveDirectoryA("C:\\"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  unlink(C("New/x").c_str());
  EXPECT_TRUE(RemoveDirectoryA("C:\\NEW\\"));
  EXPECT_FALSE(KvxTest::Exists(C("New")));
}

TEST_F(Dirs, DeleteRemovesTreesButNeverFollowsLinks) {
  Put("outside/keep.txt", "keep");
  Put("tree/a/b/c.txt", "c");
  Put("tree/ro/r.txt", "r");
  chmod(C("tree/ro/r.txt").c_str(), 0444);
  // An ordinary user cannot remove entries from a folder without write permission, so the delete
  // has to get past this mode.
  chmod(C("tree/ro").c_str(), 0555);
  ASSERT_EQ(symlink(C("outside").c_str(), C("tree/a/out").c_str()), 0);
  ASSERT_EQ(symlink(C("outside/keep.txt").c_str(), C("tree/f").c_str()), 0);
  EXPECT_EQ(Delete("C:\\TREE"), 0);
  EXPECT_FALSE(KvxTest::Exists(C("tree")));
  EXPECT_EQ(KvxTest::ReadFile(C("outside/keep.txt")), "keep");

  // A link given as the item, or as the folder of a pattern, is removed as a
  // link, with or without a trailing backslash.
  for (const char* item : {"C:\\lnk", "C:\\lnk\\", "C:\\lnk\\*", "C:\\LNK\\*.*"}) {
    ASSERT_EQ(symlink(C("outside").c_str(), C("lnk").c_str()), 0);
    EXPECT_EQ(Delete(item), 0) << item;
    struct stat st;
    // lstat looks at the link itself, where stat would follow it to a folder that still exists.
    EXPECT_NE(lstat(C("lnk").c_str(), &st), 0) << item;
    EXPECT_EQ(KvxTest::ReadFile(C("outside/keep.txt")), "keep") << item;
  }
  // A folder below a link is deleted: only the link is never descended.
  ASSERT_EQ(symlink(C("outside").c_str(), C("lnk").c_str()), 0);
  Put("outside/sub/x.txt", "x");
  EXPECT_EQ(Delete("C:\\lnk\\sub\\*"), 0);
  EXPECT_FALSE(KvxTest::Exists(C("outside/sub/x.txt")));
  EXPECT_EQ(KvxTest::ReadFile(C("outside/keep.txt")), "keep");
}

TEST_F(Dirs, DeleteContentsKeepsTheDirectory) {
  Put("d/x.txt", "");
  Put("d/s/y.txt", "");
  Put("d/.hidden", "");
  // Two items, divided by the zero: the second fails, yet the contents of the first are gone.
  EXPECT_EQ(Delete(std::string("C:\\d\\*") + '\0' + "C:\\missing\\*"), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(KvxTest::Exists(C("d")));
  EXPECT_FALSE(KvxTest::Exists(C("d/x.txt")));
  EXPECT_FALSE(KvxTest::Exists(C("d/s")));
  EXPECT_FALSE(KvxTest::Exists(C("d/.hidden")));
  EXPECT_EQ(Delete("C:\\d\\*"), 0) << "an empty directory has nothing to delete";
  EXPECT_EQ(Delete("C:\\nothing"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Dirs, DeleteRefusesRoots) {
  Put("x.txt", "x");
  for (const char* root : {"C:\\", "C:", "C:\\*", "\\\\srv\\share\\*", "Z:\\"}) {
    EXPECT_EQ(Delete(root), int(ERROR_ACCESS_DENIED)) << root;
  }
  // The mapped root's directory under its other name.
  EXPECT_EQ(Delete(HostToWindows(C(""))), int(ERROR_ACCESS_DENIED));
  EXPECT_EQ(KvxTest::ReadFile(C("x.txt")), "x");
  SHFILEOPSTRUCTA op{};
  op.wFunc = FO_COPY;
  // The written zero and the one the literal adds end the list.
  op.pFrom = "C:\\x.txt\0";
  EXPECT_EQ(SHFileOperationA(&op), int(ERROR_INVALID_FUNCTION));
}
