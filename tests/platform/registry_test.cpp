// The registry file: reading keys and values, enumeration, and the writer.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/WinError.h"
#include "support/TestSupport.h"

using namespace KvxTest;

namespace {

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
  std::vector<std::string> SubKeys(Win::HKEY key) {
    std::vector<std::string> out;
    char name[256];
    for (Win::DWORD i = 0;; ++i) {
      Win::DWORD size = sizeof name;
      if (Win::RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
      out.emplace_back(name, size);
    }
    return out;
  }
  TempDir dir_;
  ScopedEnv env_;
};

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
  ASSERT_EQ(Win::RegEnumValueA(key, 2, name, &size, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(name, "Blob");
  size = sizeof name;
  EXPECT_EQ(Win::RegEnumValueA(key, 4, name, &size, nullptr, nullptr, nullptr, nullptr), Win::ERROR_NO_MORE_ITEMS);
  // A small buffer.
  char small[4];
  Win::DWORD smallSize = sizeof small;
  EXPECT_EQ(Win::RegQueryValueExA(key, "Path", nullptr, nullptr, reinterpret_cast<Win::BYTE*>(small), &smallSize),
            Win::ERROR_MORE_DATA);
  EXPECT_EQ(smallSize, 21u);
  Win::HKEY missing = nullptr;
  EXPECT_EQ(Win::RegOpenKeyExA(key, "nope", 0, Win::KEY_READ, &missing), Win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Win::RegCloseKey(alpha), 0);
  EXPECT_EQ(Win::RegCloseKey(key), 0);
  EXPECT_EQ(Win::RegCloseKey(key), Win::ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, MissingFileIsAnEmptyRegistry) {
  Win::HKEY key = nullptr;
  EXPECT_EQ(Win::RegOpenKeyExA(Win::HKEY_LOCAL_MACHINE, "SOFTWARE", 0, Win::KEY_READ, &key), Win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Win::RegistryFilePath(), dir_ / "reg.reg");
  ScopedEnv unset("KVX_REGISTRY", "");
  EXPECT_EQ(Win::RegistryFilePath(), "/var/lib/kvx/registry.reg");
}

TEST_F(RegistryTest, WriterKeepsWhatItDoesNotUnderstand) {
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
  EXPECT_EQ(ReadFile(dir_ / "reg.reg"),
            "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n");
}

}  // namespace
