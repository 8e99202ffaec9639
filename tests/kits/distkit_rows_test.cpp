// Every table of a part the kit builds, and of the same part uniquified,
// against fixtures written by the kit that inserted each row on its own:
// rows sorted, GUIDs masked, and the cabinet's entries in their order. The
// calls cover the kit's every way of reading what it wrote: named
// components shared by files, registry values on the kit's and a file's
// components, a shortcut, a program, a commit and a merge module
// between files, and refused calls that must add nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "kits/KitTestSupport.h"
#include "kits/distkit/RoVavOvovOdi.h"
#include "kits/uniquifier/ZOZevadevi.h"
#include "toolbox/Errors.h"

namespace {

class KitRowsTest : public KitTest::Scratch {
 protected:
  void SetUp() override {
    MakeTemplate("dp.msi");
    KvxTest::RunCommand("cp '" KVX_BUILD_DIR "/data/ZQVornUtils.msm' '" + HostPath("utils.msm") + "'");
    zmdkClose(nullptr);
  }
  void TearDown() override { zmdkClose(nullptr); }

  std::string AddFile(const std::string& source, const char* folder, const char* name = nullptr,
                      const char* component = nullptr, const char* condition = nullptr) {
    char key[144] = "";
    int r = zmdkAddFile(WinPath(source).c_str(), folder, name, component, nullptr, condition, 0, 0, nullptr, key, 144);
    return r ? "error " + std::to_string(r) : std::string(key);
  }

  void BuildPart() {
    for (int i = 0; i < 24; ++i) MakeFile("src/f" + std::to_string(i) + ".txt", std::string(i + 1, 'a' + i % 26));
    MakeFile("src/app.exe", "MZ program");
    ASSERT_EQ(zmdkInitLibrary(1), 0);
    ASSERT_EQ(zmdkOpen(WinPath("").c_str(), "dp.msi", "dp.cab"), 0);
    ASSERT_EQ(zmdkSetDefaultInstallDir("ProgramFilesFolder", "Vendor\\App"), 0);
    std::string exe = AddFile("src\\app.exe", "");
    ASSERT_EQ(exe, "app.exe");
    for (int i = 0; i < 12; ++i) {
      std::string f = "src\\f" + std::to_string(i) + ".txt";
      const char* folder = i % 3 == 0 ? "bin" : i % 3 == 1 ? "doc\\en" : "";
      ASSERT_EQ(AddFile(f, folder, nullptr, i % 3 == 0 ? "Core" : nullptr).find("error"), std::string::npos) << i;
    }
    // The same name in other folders takes numbered keys.
    EXPECT_EQ(AddFile("src\\f1.txt", "one", "same.txt"), "same.txt");
    EXPECT_EQ(AddFile("src\\f2.txt", "two", "same.txt"), "same.txt_2");
    EXPECT_EQ(AddFile("src\\f3.txt", "two", "SAME.TXT"), "error 87");
    EXPECT_EQ(AddFile("src\\f3.txt", "doc", "core.txt", "Core"), "error 87");  // Core installs to bin
    EXPECT_EQ(AddFile("src\\f3.txt", "", "c.txt", nullptr, nullptr), "c.txt");
    EXPECT_EQ(zmdkAddRegKey(2, nullptr, "Software\\Vendor\\App", "Path", "[INSTALLDIR]", 1), 0);
    EXPECT_EQ(zmdkAddRegKey(2, nullptr, "Software\\Vendor\\App", "Count", "0x10", 4), 0);
    EXPECT_EQ(zmdkAddRegKey(1, "Core", "Software\\Vendor\\Core", "Lines", "a\nb", 7), 0);
    EXPECT_EQ(zmdkAddRegKey(1, exe.c_str(), "Software\\Vendor\\Exe", nullptr, "[#app.exe]", 2), 0);
    EXPECT_EQ(zmdkAddRegKey(1, "NoSuch", "Software\\Vendor\\Exe", "x", "y", 1), ZMDK_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(zmdkAddShortcut("ProgramMenuFolder", exe.c_str(), "-x", "Starts it", "App.lnk", "INSTALLDIR", nullptr, 1),
              0);
    EXPECT_EQ(zmdkRunInstalledProgram(exe.c_str(), "/q", nullptr, 0, 2), 0);
    EXPECT_EQ(zmdkRunInstalledProgram("Core", "/q", nullptr, 0, 2), 0);  // its key path is f0.txt
    EXPECT_EQ(zmdkRunInstalledProgram("NoSuch", "/q", nullptr, 0, 2), ZMDK_ERROR_BAD_ARGUMENT);
    ASSERT_EQ(zmdkCommitChanges(), 0);
    for (int i = 12; i < 18; ++i)
      ASSERT_EQ(AddFile("src\\f" + std::to_string(i) + ".txt", "bin", nullptr, i % 2 ? "Core" : nullptr),
                "f" + std::to_string(i) + ".txt");
    int language = -1;
    char *why = nullptr, *log = nullptr;
    ASSERT_EQ(zmdkGetMMLangID(WinPath("utils.msm").c_str(), &language), 0);
    ASSERT_EQ(zmdkLoadMergeModule(WinPath("utils.msm").c_str(), language, 1, &why, &log, nullptr), 0);
    ASSERT_STREQ(why ? why : "", "");
    for (int i = 18; i < 24; ++i)
      ASSERT_EQ(AddFile("src\\f" + std::to_string(i) + ".txt", i % 2 ? "bin" : "late").find("error"),
                std::string::npos);
    EXPECT_EQ(zmdkAddRegKey(2, nullptr, "Software\\Vendor\\App", "Late", "1", 4), 0);
    EXPECT_EQ(AddFile("src\\f3.txt", "bin", "f12.txt"), "error 87");  // a name of the folder before the merge
    // Queries through the handle see every row.
    EXPECT_EQ(MsiTest::Rows(zmdkGetMsiHandle(), "SELECT `File` FROM `File` WHERE `Component_`='Core'").size(), 7u);
    EXPECT_EQ(MsiTest::Rows(zmdkGetMsiHandle(), "SELECT `Registry` FROM `Registry`").size(), 5u);
    ASSERT_EQ(zmdkClose(nullptr), 0);
  }

  // Every table but the summary: its three head lines, then its rows sorted,
  // GUIDs masked; then the cabinet's entries.
  std::string Dump(const std::string& dir) {
    std::string out = KvxTest::RunCommand("mkdir -p '" + HostPath(dir) + "' && cd '" + HostPath(dir) +
                                          "' && msidump -t -d . '" + HostPath("dp.msi") + "' >/dev/null 2>&1; echo $?");
    EXPECT_EQ(out, "0\n");
    std::string names = KvxTest::RunCommand("cd '" + HostPath(dir) + "' && ls *.idt");
    std::istringstream list(names);
    std::string text;
    const std::regex guid("\\{[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}\\}");
    for (std::string name; std::getline(list, name);) {
      if (name == "_SummaryInformation.idt" || name == "_ForceCodepage.idt") continue;
      std::istringstream in(KvxTest::ReadFile(HostPath(dir + "/" + name)));
      std::vector<std::string> lines;
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::regex_replace(line, guid, "{GUID}"));
      }
      if (lines.size() > 3) std::sort(lines.begin() + 3, lines.end());
      text += "== " + name + "\n";
      for (const std::string& line : lines) text += line + "\n";
    }
    std::string cabinet = KvxTest::RunCommand("gcab -l '" + HostPath("dp.cab") + "' | cut -d' ' -f1,2");
    return text + "== dp.cab\n" + cabinet;
  }
  std::string Fixture(const char* name) {
    return KvxTest::ReadFile(KVX_SOURCE_DIR "/tests/kits/rows/" + std::string(name));
  }
};

TEST_F(KitRowsTest, TheTablesAreThoseOfRowByRowInserts) {
  BuildPart();
  EXPECT_EQ(Dump("kit"), Fixture("kit.txt"));
  ASSERT_EQ(ZUOpen(), 0);
  ASSERT_EQ(ZUSetInputMsi(WinPath("dp.msi").c_str()), 0);
  ASSERT_EQ(ZUSetKey("TRQ582"), 0);
  ASSERT_EQ(ZUAutoKeyTrunc(1), 0);
  ASSERT_EQ(ZUUniquify(), 0);
  ASSERT_EQ(ZUClose(), 0);
  EXPECT_EQ(Dump("uniquified"), Fixture("uniquified.txt"));
}

}  // namespace
