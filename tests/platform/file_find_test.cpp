/*
 * Covers wildcard matching and the FindFirstFileA family. The pattern rules are tested alone on
 * plain strings; the other tests run searches over host directories and check order, error codes,
 * sizes and attributes. A search is a handle that must be closed, so the shared listing helper
 * runs each one to its end and closes it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files_fixture.h"
#include "platform/Handles.h"

using namespace Win;

TEST(FilePattern, WindowsWildcardRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "abc", true},
      {"*.*", "abc", true},
      {"*.*", ".", true},
      {"*.txt", "a.txt", true},
      {"*.txt", "A.TXT", true},
      {"*.txt", "a.b.txt", true},
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "atxt", false},
      {"*.txt", ".", false},
      {"*.", "abc", true},
      {"*.", "a.b", false},
      {"abc.*", "abc", true},
      {"abc.*", "abc.def", true},
      {"abc.*", "abcd", false},
      {"a?", "a", true},
      {"a?", "ab", true},
      {"a?", "abc", false},
      {"?", "ab", false},
      {"a?.txt", "a.txt", true},
      {"a?.txt", "ab.txt", true},
      {"a??.txt", "ab.txt", true},
      {"a?.txt", "abc.txt", false},
      {"*a*", "bAb", true},
      {"*.t?", "x.t", true},
      {"*.t?t", "x.txt", true},
      {"zqdist.id", "ZQDIST.ID", true},
      {"*.xml", "m.xml", true},
      {"*.xml", "m.xmlx", false},
      {"x*y", "x.a.y", true},
      {"*s*", "\xc4s", true},
      {"\xe4*", "\xc4X", true},
  };
  for (auto& c : cases) EXPECT_EQ(MatchesFilePattern(c.name, c.pattern), c.match) << c.pattern << " ~ " << c.name;
}

class Find : public DriveFixture {
 protected:
  // Runs one whole search and returns the names in the order delivered. On failure the list is
  // empty and error holds the code; on success error is 0.
  std::vector<std::string> List(const char* pattern, DWORD* error = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern, &fd);
    if (error) *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileA has already filled in the first entry, so it is stored before asking for the
    // next.
    do names.push_back(fd.cFileName);
    while (FindNextFileA(h, &fd));
    // Running out of entries is reported as an error code, and it is read before FindClose can
    // change it.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return names;
  }
};

TEST_F(Find, ListsDotsFirstThenByFoldedName) {
  Put("d/b.txt", "");
  Put("d/A.txt", "");
  Put("d/c.dat", "");
  Put("d/.profile", "");
  mkdir(C("d/.svn").c_str(), 0777);
  mkdir(C("d/Bin").c_str(), 0777);
  size_t before = OpenHandleCount();
  // Sorted with case folded, "b.txt" comes before "Bin" because '.' is less than 'i'. Plain byte
  // order would put "Bin" first.
  EXPECT_EQ(List("C:\\d\\*.*"),
            (std::vector<std::string>{".", "..", ".profile", ".svn", "A.txt", "b.txt", "Bin", "c.dat"}));
  EXPECT_EQ(List("c:\\D\\*.TXT"), (std::vector<std::string>{"A.txt", "b.txt"}));
  // A name without wildcards finds that one entry and returns its stored spelling.
  EXPECT_EQ(List("C:\\d\\bin"), (std::vector<std::string>{"Bin"}));
  // Each search above must have given its handle back.
  EXPECT_EQ(OpenHandleCount(), before);
  // A mapped root has no dot entries.
  EXPECT_EQ(List("C:\\*"), (std::vector<std::string>{"d"}));
}

TEST_F(Find, Failures) {
  Put("d/a.txt", "");
  DWORD e;
  EXPECT_TRUE(List("C:\\d\\*.xml", &e).empty());
  EXPECT_EQ(e, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(List("C:\\missing\\*.*", &e).empty());
  EXPECT_EQ(e, ERROR_PATH_NOT_FOUND);
  // A file used as a directory counts as a missing path, not as a missing file.
  EXPECT_TRUE(List("C:\\d\\a.txt\\*", &e).empty());
  EXPECT_EQ(e, ERROR_PATH_NOT_FOUND);
  // With a trailing backslash there is no name to search for, even though the directory exists.
  EXPECT_TRUE(List("C:\\d\\", &e).empty());
  EXPECT_EQ(e, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(List("R:\\*", &e).empty());
  EXPECT_EQ(e, ERROR_NOT_READY);
  WIN32_FIND_DATAA fd;
  EXPECT_FALSE(FindNextFileA(reinterpret_cast<HANDLE>(12345), &fd));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Find, FindDataAttributesAndSizes) {
  Put("d/small.bin", std::string(5000, 'x'));
  Put("d/ro.txt", "r");
  chmod(C("d/ro.txt").c_str(), 0444);
  // A sparse file above 4 GiB.
  int fd = open(C("d/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Sets the size without writing data. 5 GiB + 7 splits into a high part of 1 (4 GiB) and a low
  // part of 1 GiB + 7, as checked below.
  ASSERT_EQ(ftruncate(fd, (5LL << 30) + 7), 0);
  close(fd);
  mkdir(C("d/sub").c_str(), 0777);
  ASSERT_EQ(symlink(C("d/sub").c_str(), C("d/link").c_str()), 0);
  // The target doesn't exist, so the entry can be described only from the link itself: a file with
  // the reparse flag.
  ASSERT_EQ(symlink("nowhere", C("d/broken").c_str()), 0);

  // Fetches the data of a single entry and closes the search at once; a failed search returns a
  // zeroed structure.
  auto data = [](const char* pattern) {
    WIN32_FIND_DATAA d{};
    HANDLE h = FindFirstFileA(pattern, &d);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << pattern;
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
    return d;
  };
  auto small = data("C:\\d\\small.bin");
  EXPECT_EQ(small.nFileSizeLow, 5000u);
  EXPECT_EQ(small.nFileSizeHigh, 0u);
  EXPECT_EQ(small.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_NE(small.ftLastWriteTime.dwHighDateTime, 0u);
  auto big = data("C:\\d\\big.bin");
  EXPECT_EQ(big.nFileSizeHigh, 1u);
  EXPECT_EQ(big.nFileSizeLow, (1u << 30) + 7);
  EXPECT_EQ(data("C:\\d\\ro.txt").dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(data("C:\\d\\sub").dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(data("C:\\d\\link").dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(data("C:\\d\\broken").dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT);
}
