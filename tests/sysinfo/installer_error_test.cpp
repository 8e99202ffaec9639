// The installer error base: templates, the three errors' texts, shared texts
// built once, message strings of any length.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "platform/Modules.h"
#include "sysinfo/IInstallerError.h"

namespace {

using ZQInstallerError::IInstallerError;

// An error whose template and module the test gives; counts FormatArg calls.
class TestError : public IInstallerError {
 public:
  // The fixed 7 and 42 come back in the full text as "TestSource(7): IInstallerError 42". Without
  // a getter the error has no module to load a message string from.
  TestError(const char* templ, ModuleGetter getter = nullptr, uint32_t stringId = 0)
      : IInstallerError("TestSource", 7, 42, getter, stringId, templ) {}
  bool FormatArg(uint32_t number, std::ostream& out) const override {
    ++calls;
    // 12 is accepted so that a template can show that "%12" is read as one number and not as "%1"
    // followed by a 2.
    if (number == 1 || number == 12) {
      out << "<" << number << ">";
      return true;
    }
    return InvalidArg(out);
  }
  // Shared by all objects because the count has to cover copies too, and atomic because two
  // threads may build texts at once.
  static std::atomic<int> calls;
};
std::atomic<int> TestError::calls{0};

// "%%" gives one percent sign, and "%0" ends the text and drops the rest. A percent sign before
// anything else, or at the very end, stays as it is.
TEST(InstallerError, Templates) {
  struct {
    const char* templ;
    const char* debug;
  } cases[] = {
      {"100%% sure", "100% sure"},
      {"kept%0dropped %1", "kept"},
      {"ends in %", "ends in %"},
      {"%1 and %12 and %3", "<1> and <12> and <Invalid argument number!>"},
      {"%x %", "%x %"},
      {"", ""},
  };
  for (auto& c : cases) {
    TestError e(c.templ);
    EXPECT_STREQ(e.GetDebugMessage(), c.debug) << c.templ;
  }
  CVORNUNIST_MSIERROR msi("ZQSystemInfoUtil", 195, 1605, "%1 then %2");
  EXPECT_STREQ(msi.GetDebugMessage(), "1605 then <Invalid argument number!>");
  // A null template gives the fixed text, while the empty template in the table above gives an
  // empty message.
  TestError none(nullptr);
  EXPECT_STREQ(none.GetDebugMessage(), "<No Debug Message>");
}

TEST(InstallerError, FullTextsOfTheThreeErrors) {
  CVORNUNIST_INVALID_OR_MISSING_OBJ_INFO missing("ZQProductCacheInfo", 93);
  EXPECT_STREQ(missing.what(), "ZQProductCacheInfo(93): IInstallerError 0\n\nInvalid or missing object information.\n");
  // The long path shows that neither the shared text nor the full message is cut at some fixed
  // size.
  std::string longPath = "HKEY_LOCAL_MACHINE\\" + std::string(3000, 'k');
  CVORNUNIST_CANNOT_ACCESS_REGISTRY registry("ZQSystemInfoUtil", 145,
                                             RefCountedTextPtr(new CRefCountedText(longPath.c_str())), 5);
  EXPECT_EQ(std::string(registry.what()), "ZQSystemInfoUtil(145): IInstallerError 0\n\nCannot access the registry at " +
                                              longPath + " (system error 5).\n");
  std::ostringstream arg1;
  EXPECT_TRUE(registry.FormatArg(1, arg1));
  EXPECT_EQ(arg1.str(), longPath);
  CVORNUNIST_MSIERROR msi("ZQSystemInfoUtil", 205, 1605);
  EXPECT_STREQ(msi.what(), "ZQSystemInfoUtil(205): IInstallerError 0\n\nWindows Installer error 1605.\n");
  // The return value is the length of the full text without its terminator.
  EXPECT_EQ(msi.GetFullText(), std::strlen(msi.what()));
  TestError noFile(nullptr);
  EXPECT_STREQ(noFile.GetFile(), "TestSource");
  CVORNUNIST_MSIERROR unnamed(nullptr, 1, 2);
  EXPECT_STREQ(unnamed.GetFile(), "<No File>");
}

TEST(InstallerError, CopiesShareOneTextBuiltOnce) {
  TestError::calls = 0;
  TestError first("value %1");
  // The sharing has to start with the copy itself, since at this point there is no finished text
  // to hand over.
  TestError copy(first);  // before the text exists
  TestError assigned("other");
  assigned = copy;
  std::string a, b;
  // The threads ask two different objects for two different texts. A single FormatArg call in the
  // end proves that one build served both.
  std::thread t1([&] { a = first.what(); });
  std::thread t2([&] { b = copy.GetDebugMessage(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, "TestSource(7): IInstallerError 42\n\nvalue <1>\n");
  EXPECT_EQ(b, "value <1>");
  EXPECT_EQ(TestError::calls.load(), 1);
  // Both sides are char pointers, so this compares addresses, not characters.
  EXPECT_EQ(assigned.what(), first.what());  // the same text, not a copy
}

// The getter receives only a number, so the test hands it the module through this variable, which
// must be set before an error asks for its text.
Win::HMODULE messages = nullptr;
Win::HMODULE Messages(uint32_t) { return messages; }

TEST(InstallerError, MessageStringsOfAnyLengthComeBackWhole) {
  messages = Win::LoadLibraryExA(KVX_MESSAGES_DLL, nullptr, Win::LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(messages, nullptr);
  for (auto [id, length, c] : {std::tuple{1u, 253u, 'a'}, std::tuple{2u, 254u, 'b'}, std::tuple{3u, 600u, 'c'}}) {
    TestError e(nullptr, Messages, id);
    EXPECT_EQ(std::string(e.GetUserMessage()), std::string(length, c)) << id;
  }
  TestError placeholders(nullptr, Messages, 4);
  EXPECT_STREQ(placeholders.GetUserMessage(), "Error <1> at <Invalid argument number!>");
  // A string that the module lacks gives an empty message, not null and not the fixed text of a
  // missing debug message.
  TestError absent(nullptr, Messages, 99);
  EXPECT_STREQ(absent.GetUserMessage(), "");
  Win::FreeLibrary(messages);
}

TEST(LoadStringA, CutsAsWindowsDoes) {
  Win::HMODULE m = Win::LoadLibraryExA(KVX_MESSAGES_DLL, nullptr, Win::LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr);
  char buffer[300];
  EXPECT_EQ(Win::LoadStringA(m, 1, buffer, sizeof buffer), 253);
  EXPECT_EQ(std::string(buffer), std::string(253, 'a'));
  // The result counts the characters copied without the terminator, which takes the tenth byte.
  // With a size of 1 only the terminator fits, hence 0 below.
  EXPECT_EQ(Win::LoadStringA(m, 3, buffer, 10), 9);  // size - 1 characters
  EXPECT_STREQ(buffer, "ccccccccc");
  EXPECT_EQ(Win::LoadStringA(m, 3, buffer, 1), 0);
  EXPECT_STREQ(buffer, "");
  // String resources are stored in blocks of 16. Number 5 falls into the first block, which exists
  // but has no such string; 100 falls into the seventh, from 96 to 111, which is absent.
  EXPECT_EQ(Win::LoadStringA(m, 5, buffer, sizeof buffer), 0);    // missing in its block
  EXPECT_EQ(Win::LoadStringA(m, 100, buffer, sizeof buffer), 0);  // no such block
  EXPECT_STREQ(buffer, "");
  Win::FreeLibrary(m);
}

}  // namespace
