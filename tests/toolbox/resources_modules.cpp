// String tables of other module files: read and rewritten through the
// toolbox, checked with wrestool, on fixtures and on the shipped resource DLLs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Modules.h"
#include "platform/pe_support.h"
#include "toolbox/Errors.h"
#include "toolbox/Strings.h"
#include "toolbox/ToolboxTestSupport.h"

using namespace VornToolbox;
using namespace KvxTest::Pe;

namespace {

// Type 6 is the string table. A block holds 16 strings and block n starts at string (n - 1) * 16,
// so block 2 covers 16 to 31.
const std::string kBlock2 = "--type=6 --name=2 --language=";

// Tests that write work on copies in the temporary directory, so fixtures and shipped DLLs stay
// unchanged. The user log is drained before and after, which keeps the messages of one test from
// reaching the next.
class ResourceModules : public ::testing::Test {
 protected:
  void SetUp() override { KvxTest::DrainUserLog(); }
  void TearDown() override { KvxTest::DrainUserLog(); }
  // A writable copy of a module; returns its Windows path.
  std::string Copy(const std::string& source, const std::string& name) {
    KvxTest::WriteFile(dir_ / name, KvxTest::ReadFile(source));
    // UpdateResourceString refuses a read-only module, so the mode is set here regardless of the
    // source's.
    chmod((dir_ / name).c_str(), 0644);
    return dir_.Win(name);
  }
  // String index of a block, read back through the toolbox from the file
  // loaded as a data file; as UTF-8.
  static std::string Read(const std::string& file, uint32_t stringId, uint16_t language) {
    // Loaded as data, the module runs no code and need not match the process's architecture.
    Win::HMODULE m = Win::LoadLibraryExA(file.c_str(), nullptr, Win::LOAD_LIBRARY_AS_DATAFILE);
    if (!m) return "<no module>";
    std::string text;
    int code = KvxTest::Guarded([&] {
      uint32_t size = 0;
      // The first call, without a buffer, gives the size including the terminator and the second
      // fills the buffer. For "end" that is 4, cut back to 3 below.
      LoadStringFromResource(m, stringId, nullptr, &size, language);
      text.resize(size);
      LoadStringFromResource(m, stringId, text.data(), &size, language);
      text.resize(size - 1);
    });
    // Reached after a failed read as well, because Guarded turns the error into a code; the handle
    // is therefore gone before the file is updated again.
    Win::FreeLibrary(m);
    // A failure comes back as text, so the comparison in the test fails and shows the error code.
    return code ? "<error " + std::to_string(code) + ">"
                : Win::ToUtf8(text, GetCodePageForLangId(GetFullLanguageId(language)));
  }
  KvxTest::TempDir dir_;
};

// String 17 lies in block 17 / 16 + 1 = 2 at index 17 % 16 = 1. The test rewrites it in three
// languages in turn and compares the complete list of resources after each update.
TEST_F(ResourceModules, WritingString17ChangesBlock2Index1Only) {
  std::string win = Copy(Fixture("strings.dll"), "strings.dll");
  std::string host = dir_ / "strings.dll";
  auto before = WrestoolResources(host);
  struct Case {
    // The caller may pass a bare primary language such as 7, but the resource is stored under the
    // full id, here 1031.
    uint16_t language;  // as the caller passes it
    uint16_t full;
    std::string text;  // in the language's code page
    std::u16string expected;
  };
  const Case cases[] = {
      {1033, 1033, "The new string 17", u"The new string 17"},
      {7, 1031, Win::FromUtf8("Neue Zeichenkette: Größe", 1252), u"Neue Zeichenkette: Größe"},
      {1041, 1041, Win::FromUtf8("新しい文字列です", 932), u"新しい文字列です"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.language);
    ASSERT_EQ(KvxTest::Guarded([&] { UpdateResourceString(win.c_str(), 17, c.text.c_str(), c.language); }), 0);
    auto after = WrestoolResources(host);
    std::string changed = kBlock2 + std::to_string(c.full);
    ASSERT_EQ(after.size(), before.size());
    for (auto& [selector, data] : before)
      if (selector != changed) {
        EXPECT_EQ(after[selector], data) << selector;
      }
    auto oldStrings = ParseBlock(before[changed]), newStrings = ParseBlock(after[changed]);
    ASSERT_EQ(newStrings.size(), 16u);
    // A block is rewritten as a whole, so its other 15 strings must come through unchanged.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(newStrings[i], i == 1 ? c.expected : oldStrings[i]) << i;
    EXPECT_EQ(Win::Utf8ToUtf16(Read(win, 17, c.language)), c.expected);
    // String 16 is the direct neighbour at index 0, read here by the full language id.
    EXPECT_EQ(Read(win, 16, c.full), Win::Utf16ToUtf8(oldStrings[0]));
    // The next round is compared with this state, so an update that undid an earlier language's
    // change would be noticed.
    before = after;
  }
  // Checked after all three rewrites, because changing the file's bytes also changes its checksum.
  auto sums = CheckSums(KvxTest::ReadFile(host));
  EXPECT_EQ(sums.first, sums.second);
}

// A string whose block the module lacks (or lacks in its language) gets a
// new block, the section growing as needed; what was there stays.
TEST_F(ResourceModules, AStringOfAMissingBlockAddsTheBlock) {
  struct Case {
    const char* module;
    uint32_t stringId;
    uint16_t language;
    bool onlyLanguage;  // the block holds no other language: LoadStringA finds it
  } cases[] = {
      {"customResource1033.dll", 64, 1033, true},    {"customResource1033.dll", 9001, 1033, true},
      {"customResource1033.dll", 65535, 1033, true}, {"customResource1031.dll", 9001, 1031, true},
      {"customResource1033.dll", 17, 1036, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + std::to_string(c.stringId) + " " + std::to_string(c.language));
    std::string win = Copy(Shipped(c.module), "module.dll");
    std::string host = dir_ / "module.dll";
    auto before = WrestoolResources(host);
    std::string text = "string " + std::to_string(c.stringId);
    ASSERT_EQ(KvxTest::Guarded([&] { UpdateResourceString(win.c_str(), c.stringId, text.c_str(), c.language); }), 0);
    EXPECT_EQ(Read(win, c.stringId, c.language), text);
    EXPECT_EQ(Read(win, c.stringId ^ 1, c.language), "");
    if (c.onlyLanguage) {
      // The system's string loader reads it too.
      Win::HMODULE m = Win::LoadLibraryExA(win.c_str(), nullptr, Win::LOAD_LIBRARY_AS_DATAFILE);
      ASSERT_NE(m, nullptr);
      char buffer[64] = "";
      EXPECT_EQ(Win::LoadStringA(m, c.stringId, buffer, sizeof buffer), static_cast<int>(text.size()));
      EXPECT_EQ(std::string(buffer), text);
      Win::FreeLibrary(m);
    }
    // wrestool finds the new block with the string at its index and every
    // other resource unchanged.
    auto after = WrestoolResources(host);
    const std::string added = "--type=6 --name=" + std::to_string((c.stringId >> 4) + 1) +
                              " --language=" + std::to_string(c.language);
    ASSERT_EQ(before.count(added), 0u);
    ASSERT_EQ(after.size(), before.size() + 1);
    auto strings = ParseBlock(after[added]);
    ASSERT_EQ(strings.size(), 16u);
    for (uint32_t i = 0; i < 16; ++i)
      EXPECT_EQ(strings[i], i == (c.stringId & 15) ? Win::Utf8ToUtf16(text) : u"") << i;
    for (auto& [selector, data] : before) EXPECT_EQ(after[selector], data) << selector;
    auto sums = CheckSums(KvxTest::ReadFile(host));
    EXPECT_EQ(sums.first, sums.second);
  }
}

TEST_F(ResourceModules, FailuresLeaveTheModuleAsItWas) {
  struct Case {
    const char* what;
    std::string content;  // the file's bytes; empty: none
    uint32_t stringId;
    const char* text;
    uint16_t language;
    bool readOnly;
    int code;
    const char* debugLine;
  };
  std::string good = KvxTest::ReadFile(Fixture("strings.dll"));
  const Case cases[] = {
      {"read-only", good, 17, "x", 1033, true, BadInputData, "Module is read-only."},
      {"no text", good, 17, nullptr, 1033, false, ImproperCall, "Parameter newString is NULL"},
      {"no module", "just some text", 17, "x", 1033, false, WindowsSdkError, "LoadLibraryEx"},
      {"truncated module", good.substr(0, 0x900), 17, "x", 1033, false, WindowsSdkError, "LoadLibraryEx"},
      {"missing file", "", 17, "x", 1033, false, WindowsSdkError, "LoadLibraryEx"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string host = dir_ / "module.dll";
    std::remove(host.c_str());
    if (!c.content.empty()) {
      KvxTest::WriteFile(host, c.content);
      chmod(host.c_str(), c.readOnly ? 0444 : 0644);
    }
    KvxTest::ScopedDebugLog log;
    std::string win = dir_.Win("module.dll");
    EXPECT_EQ(KvxTest::Guarded([&] { UpdateResourceString(win.c_str(), c.stringId, c.text, c.language); }), c.code);
    EXPECT_NE(log.Content().find(c.debugLine), std::string::npos) << log.Content();
    auto lines = KvxTest::DrainUserLog();
    std::string context = "Error accessing a resource module \"" + win + "\".";
    EXPECT_NE(std::find(lines.begin(), lines.end(), context), lines.end());
    if (!c.content.empty()) {
      EXPECT_EQ(KvxTest::ReadFile(host), c.content);
    } else {
      EXPECT_FALSE(KvxTest::Exists(host));
    }
  }
}

TEST_F(ResourceModules, FailedCommitKeepsTheModule) {
  std::string win = Copy(Fixture("strings.dll"), "strings.dll");
  std::string original = KvxTest::ReadFile(dir_ / "strings.dll");
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored the write fails with an error instead, and the toolbox has to handle it.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit old, small;
  getrlimit(RLIMIT_FSIZE, &old);
  small = old;
  // Lowering just the soft limit lets the old value be restored without special rights.
  small.rlim_cur = 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  int code = KvxTest::Guarded([&] { UpdateResourceString(win.c_str(), 17, "never written", 1033); });
  // The limit holds for the entire process, so it is lifted before anything else has to write a
  // file.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(code, WindowsSdkError);
  EXPECT_EQ(KvxTest::ReadFile(dir_ / "strings.dll"), original);
}

TEST_F(ResourceModules, ShippedCustomResourcesTakeTheCallersStrings) {
  struct Case {
    const char* file;
    uint16_t language;  // the distribution language
    const char* label;  // default text of string 8, UTF-8
  };
  const Case cases[] = {
      {"customResource0009.dll", 9, "Destination folder:"},
      {"customResource1033.dll", 1033, "Destination folder:"},
      {"customResource1031.dll", 1031, "Zielordner:"},
      {"customResource1036.dll", 1036, "Dossier de destination :"},
      {"customResource1041.dll", 1041, "インストール先のフォルダー:"},
      {"customResource1042.dll", 1042, "대상 폴더:"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string win = Copy(Shipped(c.file), c.file);
    std::string host = dir_ / c.file;
    EXPECT_EQ(Read(win, 8, c.language), c.label);
    auto before = WrestoolResources(host);
    Win::UINT cp = GetCodePageForLangId(GetFullLanguageId(c.language));
    // The setup title, a directory-dialog label and a string of the last block.
    const std::pair<uint32_t, std::string> texts[] = {
        {1, "Acme Suite 7"}, {10, std::string(c.label) + " (2)"}, {63, "end"}};
    for (auto& [id, utf8] : texts) {
      // The toolbox takes the text in the code page of the target language, so the UTF-8 literal
      // is converted first.
      std::string text = Win::FromUtf8(utf8, cp);
      ASSERT_EQ(KvxTest::Guarded([&] { UpdateResourceString(win.c_str(), id, text.c_str(), c.language); }), 0) << id;
    }
    EXPECT_EQ(Read(win, 1, c.language), "Acme Suite 7");
    EXPECT_EQ(Read(win, 10, c.language), std::string(c.label) + " (2)");
    EXPECT_EQ(Read(win, 63, c.language), "end");
    // String 9 has the same default as string 8 and sits right before the rewritten string 10, so
    // it shows that the neighbour was kept.
    EXPECT_EQ(Read(win, 9, c.language), c.label);
    auto after = WrestoolResources(host);
    // Type 16 is the version resource, which string updates must leave as it was.
    EXPECT_EQ(after["--type=16 --name=1 --language=" + std::to_string(GetFullLanguageId(c.language))],
              before["--type=16 --name=1 --language=" + std::to_string(GetFullLanguageId(c.language))]);
  }
}

TEST_F(ResourceModules, ShippedStandardResourcesHoldTheirLanguage) {
  const std::pair<uint16_t, const char*> cases[] = {
      {1033, "Cancel"}, {1031, "Abbrechen"}, {1036, "Annuler"}, {1041, "キャンセル"}, {1042, "취소"}};
  for (auto& [language, cancel] : cases) {
    // Read in place without a copy, since this test changes nothing.
    std::string win = Win::HostToWindows(Shipped("zqres" + std::to_string(language) + ".dll"));
    EXPECT_EQ(Read(win, 6, language), cancel) << language;
  }
}

}  // namespace
