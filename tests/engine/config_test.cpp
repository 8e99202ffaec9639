// The build configuration through its exports.
#include "engine/EngineTestSupport.h"

using namespace KvxTest;

namespace {

// Sets the build configuration through the exported functions and reads the stored values back
// from the engine's own Config object, so the checks see what was really kept. SetUp opens the
// engine for each test. Refused calls are checked by their return code, by the text in the debug
// or user log, and usually by the old value still being there. Getters that report errors by
// throwing are called through Guarded(), which turns the outcome into a return code.
class ConfigTest : public EngineTest {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests use the instance
  // without checking again that it is open.
  void SetUp() override { ASSERT_EQ(Open(), 0); }
  KVX::Config& Cfg() { return KVX::GetInstance().config; }
};

TEST_F(ConfigTest, BuildDirectoryLength) {
  std::string base = dir_.Win("b") + "\\";
  // Pads base with x to exactly n characters. n must not be smaller than base.size(), since the
  // unsigned subtraction would wrap around to a huge length.
  auto ofLength = [&](size_t n) { return base + std::string(n - base.size(), 'x'); };
  // 238 characters is the longest path accepted and 239 the first refused. The stored form gains a
  // closing backslash, so the accepted one is kept as 239 characters.
  std::string ok = ofLength(238), tooLong = ofLength(239);
  ASSERT_EQ(_KVXConfig_SetBuildDir(ok.c_str()), 0);
  EXPECT_EQ(Cfg().GetBuildDir(), ok + "\\");
  EXPECT_TRUE(KVX::GetInstance().GetState() & KVX::BuildDirSet);
  DrainUserLog();
  EXPECT_EQ(_KVXConfig_SetBuildDir(tooLong.c_str()), -30);
  auto log = DrainUserLog();
  EXPECT_TRUE(Contains(
      log, "Input build directory path is too long. Files in the deployment will exceed MAX_PATH (260): " + tooLong));
  EXPECT_EQ(Cfg().GetBuildDir(), ok + "\\");
  // A host path is taken in its Windows form.
  ASSERT_EQ(_KVXConfig_SetBuildDir((dir_ / "out").c_str()), 0);
  EXPECT_EQ(Cfg().GetBuildDir(), dir_.Win("out") + "\\");
  // A relative folder is refused at the call and changes nothing.
  for (const char* relative : {"out", "out\\sub", "..\\out"}) {
    // A new log for each round, so the message found belongs to this path and not to an earlier
    // one.
    ScopedDebugLog debugLog;
    EXPECT_EQ(_KVXConfig_SetBuildDir(relative), -30) << relative;
    EXPECT_NE(debugLog.Content().find(std::string("The build directory must be an absolute path: ") + relative),
              std::string::npos);
    EXPECT_EQ(Cfg().GetBuildDir(), dir_.Win("out") + "\\");
  }
  DrainUserLog();
}

TEST_F(ConfigTest, BuildDirectoryMustBeSetBeforeItIsRead) {
  ScopedDebugLog log;
  // This test has set no build directory, and reading it then is an error of call order (-31), not
  // an empty result.
  EXPECT_EQ(Guarded([&] { Cfg().GetBuildDir(); }), -31);
  EXPECT_NE(log.Content().find("Function cannot be called before KVXConfig_SetBuildDir"), std::string::npos);
  DrainUserLog();
}

TEST_F(ConfigTest, ValuesInAndOutOfRange) {
  // Directory dialogs: 0 to 5; out of range keeps what was stored.
  ASSERT_EQ(_KVXConfig_SetDirectoryDlgInfo(5, "[INSTALLDIR]"), 0);
  ASSERT_EQ(_KVXConfig_SetDirectoryDlgString(0, "Install to:"), 0);
  // One step past each end of the range; the valid calls above use the ends themselves, 5 and 0.
  for (int bad : {6, -1}) {
    EXPECT_EQ(_KVXConfig_SetDirectoryDlgInfo(bad, "x"), -30) << bad;
    EXPECT_EQ(_KVXConfig_SetDirectoryDlgString(bad, "x"), -30) << bad;
  }
  EXPECT_EQ(Cfg().GetDirectoryDlgInfo(5), "[INSTALLDIR]");
  EXPECT_EQ(Cfg().GetDirectoryDlgString(0), "Install to:");
  // An index in range that was never set reads as empty text, while an index out of range is an
  // error.
  EXPECT_EQ(Cfg().GetDirectoryDlgInfo(1), "");
  {
    ScopedDebugLog log;
    EXPECT_EQ(Guarded([&] { Cfg().GetDirectoryDlgInfo(6); }), -30);
    EXPECT_NE(log.Content().find("Index is invalid. Directory Dialog index must be between 0 and 5"),
              std::string::npos);
    EXPECT_NE(log.Content().find("Error in KVX::Config::GetDirectoryDlgInfo. Index: 6"), std::string::npos);
  }
  // An empty text removes the entry.
  ASSERT_EQ(_KVXConfig_SetDirectoryDlgInfo(5, ""), 0);
  EXPECT_EQ(Cfg().GetDirectoryDlgInfo(5), "");

  // Reboot: 0 is normal behaviour, not "write nothing".
  EXPECT_EQ(Cfg().rebootSetting, -1);
  ASSERT_EQ(_KVXConfig_SuppressReboot(7), 0);
  EXPECT_EQ(Cfg().rebootSetting, 1);
  ASSERT_EQ(_KVXConfig_SuppressReboot(0), 0);
  EXPECT_EQ(Cfg().rebootSetting, 0);

  // Build mode is stored as given.
  ASSERT_EQ(_KVXConfig_SetBuildMode(42), 0);
  EXPECT_EQ(Cfg().buildMode, 42);

  // Launch conditions: in order, duplicates kept, empty halves refused.
  ASSERT_EQ(_KVXConfig_AddLaunchCondition("VersionNT>=600", "Vista"), 0);
  ASSERT_EQ(_KVXConfig_AddLaunchCondition("VersionNT>=600", "Vista"), 0);
  ASSERT_EQ(_KVXConfig_AddLaunchCondition("Privileged", "Admin"), 0);
  {
    ScopedDebugLog log;
    EXPECT_EQ(_KVXConfig_AddLaunchCondition("X", ""), -30);
    EXPECT_NE(log.Content().find("Condition and description cannot be empty."), std::string::npos);
    EXPECT_NE(log.Content().find("Error in KVX::Config::AddLaunchCondition. Condition: 'X'; Description: ''"),
              std::string::npos);
  }
  EXPECT_EQ(_KVXConfig_AddLaunchCondition(nullptr, "d"), -30);
  // Three added, with the duplicate counted; the two refused calls left nothing behind.
  ASSERT_EQ(Cfg().GetLaunchConditionCount(), 3);
  std::string condition, description;
  Cfg().GetLaunchCondition(2, condition, description);
  EXPECT_EQ(condition, "Privileged");
  EXPECT_EQ(description, "Admin");
  {
    ScopedDebugLog log;
    // Indexes start at 0, so with three conditions 2 is the last and 3, the count itself, is
    // refused.
    EXPECT_EQ(Guarded([&] { Cfg().GetLaunchCondition(3, condition, description); }), -30);
    EXPECT_NE(log.Content().find("Index is invalid. Launch condition count = 3"), std::string::npos);
  }

  // Licence and readme: empty clears.
  ASSERT_EQ(_KVXConfig_SetCustomLicense("C:\\lic\\eula.rtf"), 0);
  EXPECT_EQ(Cfg().customLicense, "C:\\lic\\eula.rtf");
  ASSERT_EQ(_KVXConfig_SetCustomLicense(""), 0);
  EXPECT_EQ(Cfg().customLicense, "");
  ASSERT_EQ(_KVXConfig_SetReadme("readme.txt"), 0);
  EXPECT_EQ(Cfg().GetReadme(), "readme.txt");
  // Null clears the readme just as empty text does.
  ASSERT_EQ(_KVXConfig_SetReadme(nullptr), 0);
  EXPECT_EQ(Cfg().GetReadme(), "");
  DrainUserLog();
}

TEST_F(ConfigTest, ShippedFilesAndTemplates) {
  WriteFile(dir_ / "data/RIZerurodi1031.msi", "t");
  WriteFile(dir_ / "data/both.bin", "data");
  WriteFile(dir_ / "caller/both.bin", "caller");
  std::string path;
  // The file is in both folders and the caller's copy wins; the data folder is used only when the
  // caller's folder lacks the file, as with the template below.
  Cfg().GetKVXSourceFilePath("both.bin", path, false);
  EXPECT_EQ(path, CallerDir() + "\\both.bin");
  Cfg().GetKVXSourceFilePath("RIZerurodi1031.msi", path, false);
  EXPECT_EQ(path, DataDir() + "\\RIZerurodi1031.msi");
  // With true as the last argument a missing file gives an empty path instead of an error.
  Cfg().GetKVXSourceFilePath("missing.bin", path, true);
  EXPECT_EQ(path, "");

  // Accepted because the template for 1031 was written above. The file name carries the language
  // in four digits, so 9 is looked up as 0009.
  ASSERT_EQ(_KVXConfig_SetDistributionLanguage(1031), 0);
  EXPECT_EQ(Cfg().distributionLanguage, 1031);
  Cfg().GetMsiTemplatePath(path);
  EXPECT_EQ(path, DataDir() + "\\RIZerurodi1031.msi");

  // A language without a template falls back to 9, whose template is looked up next.
  {
    ScopedDebugLog log;
    // Unlike the other refused setters here, this one does change the stored value: it returns -30
    // and leaves 9 in place of 1031.
    EXPECT_EQ(_KVXConfig_SetDistributionLanguage(1041), -30);
    EXPECT_NE(log.Content().find("The KVX does not have support for distribution language LANGID 1041."),
              std::string::npos);
  }
  EXPECT_EQ(Cfg().distributionLanguage, 9);
  ScopedDebugLog log;
  DrainUserLog();
  // The fallback to 9 was stored although its template does not exist either, so the failure
  // appears only at this lookup.
  EXPECT_EQ(Guarded([&] { Cfg().GetMsiTemplatePath(path); }), -40);
  std::string content = log.Content();
  EXPECT_NE(content.find("File not found."), std::string::npos);
  EXPECT_NE(content.find("Error in KVX::Config::GetKVXSourceFilePath."), std::string::npos);
  EXPECT_NE(content.find("Cannot build a distribution with LANGID 9. There is no dev part template for that language."),
            std::string::npos);
  auto userLog = DrainUserLog();
  EXPECT_TRUE(Contains(userLog, "Error finding file \"RIZerurodi0009.msi\"."));
  // The user learns where the file was looked for.
  EXPECT_TRUE(Contains(userLog, "Folders searched: \"" + CallerDir() + "\\\" and \"" + DataDir() + "\\\"."));
}

TEST_F(ConfigTest, DeveloperLanguages) {
  // One call must change three places together: the configuration, the code page for BSTR
  // conversion and the toolbox's message language. A row fails if any of them lags behind.
  struct Case {
    uint16_t language;
    uint32_t codePage;
  } cases[] = {{1031, 1252}, {1041, 932}, {1042, 949}, {1036, 1252}, {9, 1252}, {1033, 1252}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.language);
    ASSERT_EQ(_KVXConfig_SetDeveloperLanguage(c.language), 0);
    EXPECT_EQ(Cfg().developerLanguage, c.language);
    EXPECT_EQ(VornToolbox::GetBstrCodePage(), c.codePage);
    EXPECT_EQ(VornToolbox::GetLanguage(), c.language);
  }
  // An unsupported language changes nothing.
  ASSERT_EQ(_KVXConfig_SetDeveloperLanguage(1041), 0);
  {
    ScopedDebugLog log;
    EXPECT_EQ(_KVXConfig_SetDeveloperLanguage(1049), -30);
    EXPECT_NE(log.Content().find("The KVX does not have support for developer language LANGID 1049."),
              std::string::npos);
  }
  EXPECT_EQ(Cfg().developerLanguage, 1041);
  EXPECT_EQ(VornToolbox::GetBstrCodePage(), 932u);
  DrainUserLog();
}

TEST_F(ConfigTest, GermanMessagesAndJapaneseText) {
  ASSERT_EQ(_KVXConfig_SetDeveloperLanguage(1031), 0);
  DrainUserLog();
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"x.y");
  EXPECT_EQ(_KVXCommon_IncrementProductVersionStr(&v), -33);
  EXPECT_EQ(v.vt, VT_BSTR);  // left as it was
  VariantClear(&v);
  EXPECT_TRUE(Contains(ExportedUserLog(), "Ungültige Versionszeichenfolge: x.y"));

  // With 1041 the 8-bit texts are Shift-JIS: a Japanese readme path comes
  // back from the user log as the same characters.
  ASSERT_EQ(_KVXConfig_SetDeveloperLanguage(1041), 0);
  DrainUserLog();
  // Each character takes two bytes, and the second ones (65, 58, 67) are also the ASCII letters e,
  // X and g, so the text survives only if it is read with code page 932.
  std::string sjis = "\x83\x65\x83\x58\x83\x67";  // テスト
  // The 260 extra characters exceed the limit of 238 whatever the length of the test folder. The
  // refusal quotes the path, which is how the Japanese text gets into the user log.
  std::string tooLong = dir_.Win() + "\\" + sjis + std::string(260, 'a');
  EXPECT_EQ(_KVXConfig_SetBuildDir(tooLong.c_str()), -30);
  // The same three characters as nine UTF-8 bytes.
  EXPECT_TRUE(Contains(ExportedUserLog(), "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"));
}

}  // namespace
