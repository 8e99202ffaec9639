// The registry file: reading keys and values, enumeration, and the writer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Handles.h"
#include "platform/Registry.h"
#include "platform/WinError.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"

using namespace KvxTest;

namespace {

// Runs the registry calls against a real file: KVX_REGISTRY points at reg.reg in a directory of
// the test's own, so a test can write registry text by hand, go through the Win::Reg calls and
// compare both the answers and the bytes left on disk. Query and SubKeys turn the calls' buffers
// into strings; Create and SetText do the common writes. Rewrites are checked by reopening keys
// and by comparing the file with its earlier text. The transaction tests use the same file to show
// when held back changes reach it.
class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() : env_("KVX_REGISTRY", dir_ / "reg.reg") {}
  std::string Query(Win::HKEY key, const char* name, Win::DWORD* type = nullptr) {
    char buf[512] = "";
    Win::DWORD size = sizeof buf, t = 0;
    if (Win::RegQueryValueExA(key, name, nullptr, &t, reinterpret_cast<Win::BYTE*>(buf), &size) != 0) return "<none>";
    if (type) *type = t;
    return std::string(buf, size);
  }
  // Walks the index up from 0 until a call fails, whatever the error, so an unexpected failure
  // shows as a shortened list. Names are built from the returned size, not up to the first NUL.
  std::vector<std::string> SubKeys(Win::HKEY key) {
    std::vector<std::string> out;
    char name[256];
    for (Win::DWORD i = 0;; ++i) {
      // size goes in as the buffer size and comes out as the length of the name. Without the
      // reset, the 5 left by "Alpha" would pass for the whole buffer in the next round.
      Win::DWORD size = sizeof name;
      if (Win::RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
      out.emplace_back(name, size);
    }
    return out;
  }
  // dir_ has to stay before env_: members are initialised in the order of declaration, and the
  // path given to env_ is built from dir_.
  TempDir dir_;
  ScopedEnv env_;
};

// Alpha is first named only as the parent of Deep and later gets a value under the spelling ALPHA,
// so a lookup must join the two. Blob runs over two lines through its trailing backslash.
const char* const sample =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; a comment\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Common]\r\n"
    "\"Path\"=\"C:\\\\Program Files\\\\\\\"Q\\\"\"\r\n"
    "\"Count\"=dword:0000002a\r\n"
    "\"Blob\"=hex:01,02,\\\r\n"
    "  03\r\n"
    "@=\"default\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Common\\zeta]\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Common\\Alpha\\Deep]\r\n"
    "[HKEY_LOCAL_MACHINE\\software\\morvane\\common\\ALPHA]\r\n"
    "\"Mixed\"=\"x\"\r\n";

TEST_F(RegistryTest, ReadsKeysValuesAndSubkeys) {
  WriteFile(dir_ / "reg.reg", sample);
  Win::HKEY key = nullptr;
  ASSERT_EQ(Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, "Software\\MORVANE\\Common", 0, Win::KEY_READ, &key), 0);
  Win::DWORD type = 0;
  // Unescaped, the text has 3 characters for C:\, 13 for Program Files, 1 backslash and 3 for the
  // quoted Q; with the NUL that makes 21 bytes.
  EXPECT_EQ(Query(key, "Path", &type), std::string("C:\\Program Files\\\"Q\"\0", 21));
  EXPECT_EQ(type, Win::REG_SZ);
  std::string count = Query(key, "Count", &type);
  ASSERT_EQ(count.size(), 4u);
  uint32_t n;
  std::memcpy(&n, count.data(), 4);
  EXPECT_EQ(n, 42u);
  EXPECT_EQ(type, Win::REG_DWORD);
  EXPECT_EQ(Query(key, "Blob", &type), std::string("\x01\x02\x03"));
  EXPECT_EQ(type, Win::REG_BINARY);
  EXPECT_EQ(Query(key, ""), std::string("default\0", 8));
  EXPECT_EQ(Query(key, "path"), "<none>");  // value names as stored
  // Subkeys in case-folded order, one per name whatever its spelling.
  EXPECT_EQ(SubKeys(key), (std::vector<std::string>{"Alpha", "zeta"}));
  Win::HKEY alpha = nullptr;
  ASSERT_EQ(Win::RegOpenKeyExA(key, "alpha", 0, Win::KEY_READ, &alpha), 0);
  EXPECT_EQ(Query(alpha, "Mixed"), std::string("x\0", 2));
  EXPECT_EQ(SubKeys(alpha), (std::vector<std::string>{"Deep"}));
  // Values in file order.
  char name[64];
  Win::DWORD size = sizeof name;
  // The order is Path 0, Count 1, Blob 2 and the default value 3, so index 4 is the first past the
  // end.
  ASSERT_EQ(Win::RegEnumValueA(key, 2, name, &size, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(name, "Blob");
  size = sizeof name;
  EXPECT_EQ(Win::RegEnumValueA(key, 4, name, &size, nullptr, nullptr, nullptr, nullptr), Win::ERROR_NO_MORE_ITEMS);
  // A small buffer.
  char small[4];
  Win::DWORD smallSize = sizeof small;
  EXPECT_EQ(Win::RegQueryValueExA(key, "Path", nullptr, nullptr, reinterpret_cast<Win::BYTE*>(small), &smallSize),
            Win::ERROR_MORE_DATA);
  // The failed call still reports the size needed, so a caller can allocate 21 bytes and ask
  // again.
  EXPECT_EQ(smallSize, 21u);
  Win::HKEY missing = nullptr;
  EXPECT_EQ(Win::RegOpenKeyExA(key, "nope", 0, Win::KEY_READ, &missing), Win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Win::RegCloseKey(alpha), 0);
  EXPECT_EQ(Win::RegCloseKey(key), 0);
  EXPECT_EQ(Win::RegCloseKey(key), Win::ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, MissingFileIsAnEmptyRegistry) {
  Win::HKEY key = nullptr;
  // No file has been written, and the answer is the one for an unknown key, not a separate error
  // about the file.
  EXPECT_EQ(Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, "SOFTWARE", 0, Win::KEY_READ, &key), Win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Win::RegistryFilePath(), dir_ / "reg.reg");
  // Replaces the fixture's setting for the rest of the test, which makes the built-in system path
  // the answer.
  ScopedEnv unset("KVX_REGISTRY", "");
  EXPECT_EQ(Win::RegistryFilePath(), "/var/lib/kvx/registry.reg");
}

TEST_F(RegistryTest, WriterKeepsWhatItDoesNotUnderstand) {
  // The extra lines follow the last section of sample and so belong to ALPHA: one of an unknown
  // type, one in the form that deletes a value.
  std::string withOddLines = std::string(sample) + "\"Odd\"=weird:stuff\r\n\"Gone\"=-\r\n";
  WriteFile(dir_ / "reg.reg", withOddLines);
  Win::HKEY key = nullptr;
  ASSERT_EQ(Win::RegCreateKeyExA(Win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Morvane\\Common\\ProductCache\\P1", 0, nullptr, 0,
                                 Win::KEY_WRITE, nullptr, &key, nullptr),
            0);
  const char path[] = "D:\\cache\\P1";
  ASSERT_EQ(Win::RegSetValueExA(key, "Path", 0, Win::REG_SZ, reinterpret_cast<const Win::BYTE*>(path), sizeof path), 0);
  uint32_t one = 1;
  ASSERT_EQ(Win::RegSetValueExA(key, "State", 0, Win::REG_DWORD, reinterpret_cast<const Win::BYTE*>(&one), 4), 0);
  uint32_t two = 2;
  // Setting a name again replaces its line: the section expected below has a single State line,
  // with 2.
  ASSERT_EQ(Win::RegSetValueExA(key, "State", 0, Win::REG_DWORD, reinterpret_cast<const Win::BYTE*>(&two), 4), 0);
  Win::RegCloseKey(key);

  std::string content = ReadFile(dir_ / "reg.reg");
  EXPECT_EQ(content.substr(0, withOddLines.size()), withOddLines);  // the old text is untouched
  EXPECT_NE(content.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Common\\ProductCache\\P1]\r\n"
                         "\"Path\"=\"D:\\\\cache\\\\P1\"\r\n\"State\"=dword:00000002\r\n"),
            std::string::npos)
      << content;
  EXPECT_FALSE(Exists(dir_ / ("reg.reg.tmp." + std::to_string(getpid()))));

  // Read back, and an existing value changed in place.
  Win::HKEY read = nullptr;
  ASSERT_EQ(Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, "software\\morvane\\common\\productcache\\p1", 0, Win::KEY_READ,
                               &read),
            0);
  EXPECT_EQ(Query(read, "Path"), std::string(path, sizeof path));
  Win::RegCloseKey(read);
  ASSERT_EQ(Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Morvane\\Common", 0, Win::KEY_ALL_ACCESS, &key), 0);
  ASSERT_EQ(Win::RegSetValueExA(key, "Count", 0, Win::REG_DWORD, reinterpret_cast<const Win::BYTE*>(&two), 4), 0);
  EXPECT_EQ(Win::RegDeleteValueA(key, "Blob"), 0);
  Win::RegCloseKey(key);
  content = ReadFile(dir_ / "reg.reg");
  // Blob stood between these two lines and took two lines itself. They can be neighbours only if
  // the delete also removed the continuation line with 03, and if Count was changed where it stood
  // instead of being appended.
  EXPECT_NE(content.find("\"Count\"=dword:00000002\r\n@=\"default\""), std::string::npos) << content;
  EXPECT_EQ(content.find("Blob"), std::string::npos);
  EXPECT_NE(content.find("\"Odd\"=weird:stuff\r\n\"Gone\"=-\r\n"), std::string::npos);
}

TEST_F(RegistryTest, WriterStartsAMissingFile) {
  Win::HKEY key = nullptr;
  Win::DWORD disposition = 0;
  ASSERT_EQ(Win::RegCreateKeyExA(Win::HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, nullptr, 0, Win::KEY_WRITE, nullptr, &key,
                                 &disposition),
            0);
  EXPECT_EQ(disposition, static_cast<Win::DWORD>(Win::REG_CREATED_NEW_KEY));
  Win::RegCloseKey(key);
  // One section is enough: SOFTWARE gets none of its own, since a deeper section implies its
  // parents.
  EXPECT_EQ(ReadFile(dir_ / "reg.reg"),
            "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n");
}

// Creates the key, or opens it if it is there already; the caller closes the handle. It uses
// EXPECT because a fatal gtest assertion returns without a value and does not compile in a
// function that has a result.
Win::HKEY Create(const char* path) {
  Win::HKEY key = nullptr;
  EXPECT_EQ(Win::RegCreateKeyExA(Win::HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, Win::KEY_WRITE, nullptr, &key, nullptr),
            0);
  return key;
}

// Stores text with its NUL, so "2" takes two bytes. The status goes back unchecked because the
// full disk and transaction tests expect the write to fail.
Win::LSTATUS SetText(Win::HKEY key, const char* name, const std::string& text) {
  return Win::RegSetValueExA(key, name, 0, Win::REG_SZ, reinterpret_cast<const Win::BYTE*>(text.c_str()),
                             static_cast<Win::DWORD>(text.size() + 1));
}

TEST_F(RegistryTest, RewriteKeepsTheUtf8ByteOrderMark) {
  // After the UTF-8 mark, bytes that look like the UTF-16 mark: a rewrite
  // without the UTF-8 mark would be read as UTF-16 next time.
  WriteFile(dir_ / "reg.reg", "\xEF\xBB\xBF\xFF\xFE\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n\"Old\"=\"1\"\r\n");
  Win::HKEY key = Create("SOFTWARE\\A");
  ASSERT_EQ(SetText(key, "New", "2"), 0);
  // This write has to parse what the first one wrote, so a mark lost in the first rewrite would
  // show here and in the queries below.
  ASSERT_EQ(SetText(key, "Newer", "3"), 0);
  Win::RegCloseKey(key);
  std::string content = ReadFile(dir_ / "reg.reg");
  EXPECT_EQ(content.substr(0, 5), "\xEF\xBB\xBF\xFF\xFE");
  ASSERT_EQ(Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, "SOFTWARE\\A", 0, Win::KEY_READ, &key), 0);
  EXPECT_EQ(Query(key, "Old"), std::string("1\0", 2));
  EXPECT_EQ(Query(key, "New"), std::string("2\0", 2));
  EXPECT_EQ(Query(key, "Newer"), std::string("3\0", 2));
  Win::RegCloseKey(key);
}

TEST_F(RegistryTest, LineBreaksStayInTheirValueAndControlCharactersAreNoKeyNames) {
  WriteFile(dir_ / "reg.reg", sample);
  Win::HKEY key = Create("SOFTWARE\\B");
  // Written raw, the part after the second line break would parse as a new section with a value x
  // of its own.
  const std::string text = "line 1\r\nline 2\n[HKEY_LOCAL_MACHINE\\Injected]\r\n\"x\"=\"y\"";
  ASSERT_EQ(SetText(key, "Multi\r\nName", text), 0);
  Win::RegCloseKey(key);
  ASSERT_EQ(Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, "SOFTWARE\\B", 0, Win::KEY_READ, &key), 0);
  EXPECT_EQ(Query(key, "Multi\r\nName"), text + '\0');
  Win::RegCloseKey(key);
  Win::HKEY injected = nullptr;
  EXPECT_EQ(Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, "Injected", 0, Win::KEY_READ, &injected),
            Win::ERROR_FILE_NOT_FOUND);
  // In the file, a carriage return and a line feed become the two-character escapes \r and \n, in
  // value names as well as in data, so the whole value stays on one line.
  EXPECT_NE(ReadFile(dir_ / "reg.reg").find("\"Multi\\r\\nName\"=\"line 1\\r\\nline 2\\n["), std::string::npos);

  std::string before = ReadFile(dir_ / "reg.reg");
  // Control characters below 0x20, the DEL character 0x7f and empty parts between backslashes. A
  // line break in a name would split the section header over two lines.
  for (const char* bad : {"SOFTWARE\\Bad\nKey", "SOFTWARE\\Bad\rKey", "SOFTWARE\\Bad\tKey", "SOFTWARE\\Bad\x01",
                          "SOFTWARE\\Bad\x7f", "SOFTWARE\\\\Empty", "SOFTWARE\\Empty\\\\Part"}) {
    Win::HKEY k = nullptr;
    EXPECT_EQ(Win::RegCreateKeyExA(Win::HKEY_LOCAL_MACHINE, bad, 0, nullptr, 0, Win::KEY_WRITE, nullptr, &k, nullptr),
              Win::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(k, nullptr);
  }
  EXPECT_EQ(ReadFile(dir_ / "reg.reg"), before);
}

TEST_F(RegistryTest, SectionsWithMalformedKeyNamesAreKeptAndNameNoKey) {
  // Names with NUL bytes or a control character, empty parts: handed out,
  // such names would open another key (the parent, or the key itself).
  using namespace std::string_literals;
  // The s suffix keeps the full length of the literal. Converted from a plain pointer, the text
  // would end at the first NUL, inside the second header.
  const std::string text =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Good\\Deep]\r\n\"e\"=\"kept\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\\0\0E\\vx]\r\n\"n\"=\"1\"\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\x1f\\c]\r\n\"c\"=\"2\"\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\\vx]\r\n\"v\"=\"3\"\r\n"
      "[HKEY_LOCAL_MACHINE\\Only\\\\Empty]\r\n"s;
  WriteFile(dir_ / "reg.reg", text);
  Win::HKEY key = Create("SOFTWARE\\KvxTest");
  ASSERT_EQ(SetText(key, "Probe", "p"), 0);
  Win::RegCloseKey(key);

  ASSERT_EQ(Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, "", 0, Win::KEY_READ, &key), 0);
  EXPECT_EQ(SubKeys(key), (std::vector<std::string>{"SOFTWARE"}));
  Win::RegCloseKey(key);
  ASSERT_EQ(Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, "SOFTWARE", 0, Win::KEY_READ, &key), 0);
  EXPECT_EQ(SubKeys(key), (std::vector<std::string>{"Good", "KvxTest"}));
  Win::RegCloseKey(key);
  ASSERT_EQ(Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Good\\Deep", 0, Win::KEY_READ, &key), 0);
  EXPECT_EQ(Query(key, "e"), std::string("kept\0", 5));
  Win::RegCloseKey(key);
  // A malformed section does not imply its parents either: Only stays unknown, whereas the section
  // of Good\Deep is enough to make Good a key.
  for (const char* none : {"SOFTWARE\\\\vx", "Only", "Only\\\\Empty"})
    EXPECT_EQ(Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, none, 0, Win::KEY_READ, &key), Win::ERROR_FILE_NOT_FOUND)
        << none;

  // A key that only a malformed section names is created when asked for.
  Win::DWORD disposition = 0;
  ASSERT_EQ(
      Win::RegCreateKeyExA(Win::HKEY_LOCAL_MACHINE, "Only", 0, nullptr, 0, Win::KEY_WRITE, nullptr, &key, &disposition),
      0);
  EXPECT_EQ(disposition, static_cast<Win::DWORD>(Win::REG_CREATED_NEW_KEY));
  Win::RegCloseKey(key);
  ASSERT_EQ(Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, "Only", 0, Win::KEY_READ, &key), 0);
  Win::RegCloseKey(key);
  EXPECT_EQ(ReadFile(dir_ / "reg.reg").substr(0, text.size()), text);
}

TEST_F(RegistryTest, TruncatedEmptyAndHugeFilesReadAsFarAsTheyGo) {
  const std::string head = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n\"v\"=\"1\"\r\n";
  struct Case {
    const char* name;
    std::string text;
    bool hasV;
  } cases[] = {
      {"zero-length file", "", false},
      {"truncated in a header", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A", false},
      {"truncated in a value", head + "\"w\"=\"tw", true},
      {"truncated in a hex value", head + "\"w\"=hex:01,\\\r\n  0", true},
      {"UTF-16 truncated to an odd size", "\xFF\xFE[\0H", false},
      {"64 MiB in one line", head + std::string(64u << 20, 'x'), true},
      {"64 MiB of hex continuation lines",
       head + "\"w\"=hex:" +
           [] {
             // A row is 51 characters: 16 bytes of 3 characters each, then the backslash and the
             // line end. The loop stops at the first row past 64 MiB, and that last row still
             // announces a continuation that never comes.
             std::string rows;
             while (rows.size() < (64u << 20)) rows += "00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,\\\r\n";
             return rows;
           }(),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "reg.reg", c.text);
    Win::HKEY key = nullptr;
    Win::LSTATUS opened = Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, "SOFTWARE\\A", 0, Win::KEY_READ, &key);
    if (c.hasV) {
      ASSERT_EQ(opened, 0);
      EXPECT_EQ(Query(key, "v"), std::string("1\0", 2));
      Win::RegCloseKey(key);
    }
    // A write keeps what was there, and reads back.
    key = Create("SOFTWARE\\B");
    ASSERT_EQ(SetText(key, "n", "2"), 0);
    Win::RegCloseKey(key);
    ASSERT_EQ(Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, "SOFTWARE\\B", 0, Win::KEY_READ, &key), 0);
    EXPECT_EQ(Query(key, "n"), std::string("2\0", 2));
    Win::RegCloseKey(key);
    // An empty file has no prefix to compare, and the UTF-16 case, the one that starts with 0xFF,
    // is judged by the read back alone.
    if (c.text.size() > 2 && c.text[0] != '\xFF') {
      EXPECT_EQ(ReadFile(dir_ / "reg.reg").substr(0, c.text.size()), c.text);
    }
  }
}

TEST_F(RegistryTest, LongHexValuesOpenInLinearTime) {
  // About 10 MB of hex continuation lines in a few values.
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Big]\r\n";
  // 24 bytes in 77 characters. 36000 rows in each of 4 values give 11,088,000 characters, over the
  // 10 MiB asserted below.
  std::string row = "  00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\r\n";
  for (int v = 0; v < 4; ++v) {
    text += "\"Blob" + std::to_string(v) + "\"=hex:ff,\\\r\n";
    for (int i = 0; i < 36000; ++i) text += row;
    text += "  ee\r\n";
  }
  text += "\"After\"=\"tail\"\r\n";
  ASSERT_GT(text.size(), 10u << 20);
  WriteFile(dir_ / "reg.reg", text);
  auto start = std::chrono::steady_clock::now();
  Win::HKEY key = nullptr;
  ASSERT_EQ(Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Big", 0, Win::KEY_ALL_ACCESS, &key), 0);
  Win::DWORD type = 0, size = 0;
  // A null buffer asks for type and size alone. The size is the ff of the first line, 36000 rows
  // of 24 and the final ee: 864,002 bytes, far more than Query's buffer takes.
  ASSERT_EQ(Win::RegQueryValueExA(key, "Blob3", nullptr, &type, nullptr, &size), 0);
  EXPECT_EQ(type, Win::REG_BINARY);
  EXPECT_EQ(size, 1u + 36000u * 24u + 1u);
  EXPECT_EQ(Query(key, "After"), std::string("tail\0", 5));
  ASSERT_EQ(SetText(key, "Written", "w"), 0);
  Win::RegCloseKey(key);
  // Quadratic parsing needs minutes here; linear parsing well under a second.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(ReadFile(dir_ / "reg.reg").substr(0, text.size()), text);
}

TEST_F(RegistryTest, NextWriteRemovesTemporaryFilesOfDeadWriters) {
  WriteFile(dir_ / "reg.reg", sample);
  // Yields the process id of a writer that is gone. The wait matters: until it is collected, an
  // exited child still holds its id. _exit skips the exit handlers inherited from the test
  // process.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  // Left by writers killed between the temporary file and the rename.
  WriteFile(dir_ / ("reg.reg.tmp." + std::to_string(child)), "half");
  // Above the highest process id Linux gives out, so no live writer can own this file.
  WriteFile(dir_ / "reg.reg.tmp.999999999", "half");
  // The suffix is no number, so the file is not taken for a writer's and must survive the cleanup.
  WriteFile(dir_ / "reg.reg.tmp.notapid", "other");
  Win::HKEY key = Create("SOFTWARE\\C");
  Win::RegCloseKey(key);
  EXPECT_FALSE(Exists(dir_ / ("reg.reg.tmp." + std::to_string(child))));
  EXPECT_FALSE(Exists(dir_ / "reg.reg.tmp.999999999"));
  EXPECT_TRUE(Exists(dir_ / "reg.reg.tmp.notapid"));
}

// A write the disk has no room for fails with ERROR_DISK_FULL; the file and
// what a reader sees stay as they were, and no temporary file is left.
TEST_F(RegistryTest, FullDiskKeepsTheFile) {
  SmallDisk disk(dir_ / "small", 64 << 10);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  ScopedEnv onDisk("KVX_REGISTRY", disk / "reg.reg");
  WriteFile(disk / "reg.reg", sample);
  // The key exists in sample, so this opens it while there is still room. The text to compare with
  // is read afterwards, as Create left it.
  Win::HKEY key = Create("SOFTWARE\\Morvane\\Common");
  std::string before = ReadFile(disk / "reg.reg");
  disk.Fill();
  EXPECT_EQ(SetText(key, "Path", std::string(8 << 10, 'n')), Win::ERROR_DISK_FULL);
  Win::HKEY sub = nullptr;
  EXPECT_EQ(Win::RegCreateKeyExA(Win::HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, nullptr, 0, Win::KEY_WRITE, nullptr, &sub,
                                 nullptr),
            Win::ERROR_DISK_FULL);
  EXPECT_EQ(ReadFile(disk / "reg.reg"), before);
  EXPECT_EQ(Query(key, "Path"), std::string("C:\\Program Files\\\"Q\"\0", 21));
  // ls -A also lists dot files, such as the filler. The lock file is expected to remain, while a
  // leftover reg.reg.tmp name would show up here.
  EXPECT_EQ(RunCommand("ls -A " + disk.Path()), ".filler\nreg.reg\nreg.reg.lock\n");
  Win::RegCloseKey(key);
}

TEST_F(RegistryTest, IndexAnswersAsTheFileReads) {
  // Subkeys implied by deeper sections, spellings, repeated sections and a
  // later value of one name.
  WriteFile(
      dir_ / "reg.reg",
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\S\\K\\b\\deep\\deeper]\r\n[HKEY_LOCAL_MACHINE\\S\\K]\r\n\"v\"=\"1\"\r\n"
      "\"w\"=dword:00000002\r\n[HKEY_LOCAL_MACHINE\\S\\k\\A]\r\n[-HKEY_LOCAL_MACHINE\\S\\K\\gone]\r\n"
      "[HKEY_LOCAL_MACHINE\\s\\k]\r\n\"v\"=\"3\"\r\n\"x\"=\"4\"\r\n");
  Win::HKEY key = nullptr;
  ASSERT_EQ(Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, "s\\K", 0, Win::KEY_READ, &key), 0);
  EXPECT_EQ(SubKeys(key), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(Query(key, "v"), std::string("3\0", 2));
  std::vector<std::string> names;
  char name[32];
  for (Win::DWORD i = 0;; ++i) {
    Win::DWORD size = sizeof name;
    if (Win::RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
    names.push_back(name);
  }
  // v keeps the place of its first appearance although its value comes from the later section; x,
  // new there, goes last.
  EXPECT_EQ(names, (std::vector<std::string>{"v", "w", "x"}));
  Win::HKEY sub = nullptr;
  EXPECT_EQ(Win::RegOpenKeyExA(key, "B\\DEEP", 0, Win::KEY_READ, &sub), 0);
  EXPECT_EQ(SubKeys(sub), (std::vector<std::string>{"deeper"}));
  Win::RegCloseKey(sub);
  EXPECT_EQ(Win::RegOpenKeyExA(key, "gone", 0, Win::KEY_READ, &sub), Win::ERROR_FILE_NOT_FOUND);
  Win::RegCloseKey(key);
}

class RegistryTransactionTest : public RegistryTest {
 protected:
  Win::HKEY CreateIn(Win::HANDLE tx, Win::HKEY parent, const char* path, Win::LSTATUS* result = nullptr) {
    Win::HKEY key = nullptr;
    Win::LSTATUS r =
        Win::RegCreateKeyTransactedA(parent, path, 0, nullptr, 0, Win::KEY_WRITE, nullptr, &key, nullptr, tx, nullptr);
    if (result) *result = r;
    return key;
  }
  // Opens the key outside any transaction, so it answers from what has been committed.
  bool KeyThere(const char* path) {
    Win::HKEY key = nullptr;
    if (Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, path, 0, Win::KEY_READ, &key) != 0) return false;
    Win::RegCloseKey(key);
    return true;
  }
};

TEST_F(RegistryTransactionTest, ChangesWaitForTheCommit) {
  WriteFile(dir_ / "reg.reg", sample);
  Win::HANDLE tx = Win::CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
  ASSERT_NE(tx, Win::INVALID_HANDLE_VALUE);
  Win::HKEY list = CreateIn(tx, Win::HKEY_LOCAL_MACHINE, "SOFTWARE\\T");
  ASSERT_NE(list, nullptr);
  Win::HKEY entry = nullptr;
  // A plain creation under a transacted key joins its transaction.
  ASSERT_EQ(Win::RegCreateKeyExA(list, "E", 0, nullptr, 0, Win::KEY_WRITE, nullptr, &entry, nullptr), 0);
  ASSERT_EQ(SetText(entry, "A", "1"), 0);
  uint32_t two = 2;
  ASSERT_EQ(Win::RegSetValueExA(entry, "B", 0, Win::REG_DWORD, reinterpret_cast<const Win::BYTE*>(&two), 4), 0);
  EXPECT_EQ(ReadFile(dir_ / "reg.reg"), sample);
  EXPECT_FALSE(KeyThere("SOFTWARE\\T"));
  ASSERT_TRUE(Win::CommitTransaction(tx));
  Win::RegCloseKey(entry);
  Win::RegCloseKey(list);
  Win::CloseHandle(tx);
  std::string content = ReadFile(dir_ / "reg.reg");
  EXPECT_EQ(content.substr(0, std::strlen(sample)), sample);
  EXPECT_NE(content.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\E]\r\n\"A\"=\"1\"\r\n\"B\"=dword:00000002\r\n"),
            std::string::npos)
      << content;
}

TEST_F(RegistryTransactionTest, RollbackOrClosingDropsTheChanges) {
  WriteFile(dir_ / "reg.reg", sample);
  // Two ways to abandon a transaction: an explicit rollback, after which a commit is refused, and
  // closing the handle with no commit.
  for (bool rollback : {true, false}) {
    Win::HANDLE tx = Win::CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    Win::HKEY key = CreateIn(tx, Win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Dropped");
    ASSERT_EQ(SetText(key, "A", "1"), 0);
    if (rollback) {
      EXPECT_TRUE(Win::RollbackTransaction(tx));
      EXPECT_FALSE(Win::CommitTransaction(tx));
      Win::CloseHandle(tx);
    } else {
      Win::CloseHandle(tx);
    }
    // The key handle outlives its transaction, but a write through it must fail: going straight to
    // the file would make a dropped change permanent.
    EXPECT_EQ(SetText(key, "B", "2"), static_cast<Win::LSTATUS>(Win::ERROR_TRANSACTION_NOT_ACTIVE));
    Win::RegCloseKey(key);
    EXPECT_EQ(ReadFile(dir_ / "reg.reg"), sample);
  }
}

TEST_F(RegistryTransactionTest, MissingDirectoryFailsAtCreation) {
  // The directory is missing, not just the file. A missing file is simply started by the writer;
  // here nothing could be written, and the caller learns it at the creation, before any commit.
  ScopedEnv missing("KVX_REGISTRY", dir_ / "no/such/dir/reg.reg");
  Win::HANDLE tx = Win::CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
  Win::LSTATUS r = 0;
  EXPECT_EQ(CreateIn(tx, Win::HKEY_LOCAL_MACHINE, "SOFTWARE\\X", &r), nullptr);
  EXPECT_EQ(r, static_cast<Win::LSTATUS>(Win::ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(CreateIn(reinterpret_cast<Win::HANDLE>(0x1234), Win::HKEY_LOCAL_MACHINE, "SOFTWARE\\X", &r), nullptr);
  EXPECT_EQ(r, static_cast<Win::LSTATUS>(Win::ERROR_INVALID_HANDLE));
  Win::CloseHandle(tx);
}

}  // namespace
