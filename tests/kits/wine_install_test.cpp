// Wine's msiexec installs a database that the kit built from the Japanese
// template, in several cabinets, and the uniquifier re-keyed: the files, the
// registry values and the shortcut arrive. Two parts that merge the utilities module share its
// component, which goes with the last of them.
#include <gtest/gtest.h>

#include "kits/KitTestSupport.h"
#include "kits/distkit/RoVavOvovOdi.h"
#include "kits/uniquifier/ZOZevadevi.h"

namespace {

// Each test builds a package with the kit, installs it silently into a Wine prefix of its own in
// the scratch folder, and then looks at the files on the prefix's drive C. The first also re-keys
// the package before installing it and reads the registry from the prefix's system.reg; the second
// checks files written by programs that the installation starts. msiexec's exit status is not
// looked at, so the evidence is what arrived on disk, and the install log is printed when the
// first expected file is wrong. Both tests skip themselves where Wine is not installed.
class WineInstallTest : public KitTest::Scratch {};

using KitTest::Noise;

TEST_F(WineInstallTest, InstallsARekeyedDeveloperPart) {
  if (KvxTest::RunCommand("command -v wine").empty()) GTEST_SKIP() << "wine is not installed";
  MakeTemplate("dp.msi", 1041);  // the Japanese template: code page 932
  MakeFile("src/app.exe", "MZ program");
  MakeFile("src/readme.txt", "read me");
  MakeFile("src/notes.txt", "notes");
  MakeFile("src/data1.bin", Noise(600 << 10, 1));
  MakeFile("src/data2.bin", Noise(300 << 10, 2));
  char key[144];
  auto add = [&](const char* source, const char* folder, const char* name) {
    return zmdkAddFile(WinPath(source).c_str(), folder, name, nullptr, nullptr, nullptr, 0, 0, nullptr, key, 144);
  };
  ASSERT_EQ(zmdkInitLibrary(1), 0);
  ASSERT_EQ(zmdkOpen(WinPath("").c_str(), "dp.msi", "dp.cab"), 0);
  ASSERT_EQ(zmdkSetDefaultInstallDir("ProgramFilesFolder", "Vendor\\My App"), 0);
  ASSERT_EQ(zmdkSetInformationalProperties("Vendor", "My App"), 0);
  ASSERT_EQ(zmvuRurUrgradeInfo("{8D3F1A52-1111-2222-3333-444455556666}", "1.2.3"), 0);
  ASSERT_EQ(zmdkSetAllUsersType(1), 0);
  ASSERT_EQ(add("src\\app.exe", "", nullptr), 0);
  std::string exe = key;
  ASSERT_EQ(add("src\\readme.txt", "doc", nullptr), 0);
  ASSERT_EQ(add("src\\notes.txt", "doc", "Release Notes.txt"), 0);
  ASSERT_EQ(add("src\\data1.bin", "data", nullptr), 0);
  ASSERT_EQ(add("src\\data2.bin", "data", nullptr), 0);
  ASSERT_EQ(zmdkAddRegKey(2, nullptr, "Software\\Vendor\\MyApp", "Path", "[INSTALLDIR]", 1), 0);
  ASSERT_EQ(zmdkAddRegKey(2, nullptr, "Software\\Vendor\\MyApp", "Count", "42", 4), 0);
  ASSERT_EQ(zmdkAddShortcut("ProgramMenuFolder", exe.c_str(), "", "", "My App.lnk", "", "", 1), 0);
  ASSERT_EQ(zmdkSetCabinetLimit(512 << 10), 0);  // the small files, data1.bin, data2.bin
  int closed = zmdkClose(nullptr);
  zmdkSetCabinetLimit(0);
  ASSERT_EQ(closed, 0);
  ASSERT_EQ(Rows("dp.msi", "SELECT `Cabinet` FROM `Media`"),
            (std::vector<std::string>{"dp.cab", "dp2.cab", "dp3.cab"}));
  ASSERT_EQ(ZUOpen(), 0);
  ASSERT_EQ(ZUSetInputMsi(WinPath("dp.msi").c_str()), 0);
  ASSERT_EQ(ZUSetKey("TRQ582"), 0);
  ASSERT_EQ(ZUUniquify(), 0);
  ASSERT_EQ(ZUClose(), 0);

  std::string env = "WINEPREFIX='" + HostPath("wine") + "' WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ";
  KvxTest::PrepareWinePrefix(HostPath("wine"));
  KvxTest::RunCommand(env + "wine msiexec /i '" + dir_.Win("dp.msi") + "' /qn /l*v '" + dir_.Win("install.log") +
                      "'; " + env + "wineserver -w");
  std::string app = HostPath("wine/drive_c/Program Files (x86)/Vendor/My App/");
  EXPECT_EQ(KvxTest::ReadFile(app + "app.exe"), "MZ program") << KvxTest::ReadFile(HostPath("install.log"));
  EXPECT_EQ(KvxTest::ReadFile(app + "doc/readme.txt"), "read me");
  EXPECT_EQ(KvxTest::ReadFile(app + "doc/Release Notes.txt"), "notes");
  EXPECT_TRUE(KvxTest::ReadFile(app + "data/data1.bin") == Noise(600 << 10, 1));
  EXPECT_TRUE(KvxTest::ReadFile(app + "data/data2.bin") == Noise(300 << 10, 2));
  std::string reg = KvxTest::ReadFile(HostPath("wine/system.reg"));
  size_t at = reg.find("[Software\\\\Wow6432Node\\\\Vendor\\\\MyApp]");
  ASSERT_NE(at, std::string::npos);
  std::string values = reg.substr(at, reg.find("\n\n", at) - at);
  EXPECT_NE(values.find("\"Count\"=dword:0000002a"), std::string::npos) << values;
  EXPECT_NE(values.find("\"Path\"=\"C:\\\\Program Files (x86)\\\\Vendor\\\\My App\\\\\""), std::string::npos) << values;
  EXPECT_NE(KvxTest::RunCommand("find '" + HostPath("wine/drive_c") + "' -name 'My App.lnk'"), "");
}

// Programs run after the installation: an installed x86-64 cmd.exe and the
// prefix's own one.
TEST_F(WineInstallTest, RunsTheProgramsAfterTheInstallation) {
  const std::string cmd = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/cmd.exe";
  if (KvxTest::RunCommand("command -v wine").empty() || KvxTest::RunCommand("ls '" + cmd + "' 2>/dev/null").empty())
    GTEST_SKIP() << "wine64 is not installed";
  MakeTemplate("dp.msi");
  KvxTest::RunCommand("mkdir -p '" + HostPath("src") + "' && cp '" + cmd + "' '" + HostPath("src/cmd.exe") + "'");
  char key[144];
  ASSERT_EQ(zmdkInitLibrary(0), 0);
  ASSERT_EQ(zmdkOpen(WinPath("").c_str(), "dp.msi", "dp.cab"), 0);
  ASSERT_EQ(zmdkSetDefaultInstallDir("ProgramFilesFolder", "Vendor\\Runner"), 0);
  ASSERT_EQ(zmdkSetAllUsersType(1), 0);
  // The component is named "Runner" so that the first program below can be addressed by that name.
  ASSERT_EQ(
      zmdkAddFile(WinPath("src\\cmd.exe").c_str(), "", nullptr, "Runner", nullptr, nullptr, 0, 0, nullptr, key, 144),
      0);
  // True while neither property is set; both programs get the same condition.
  const char* launched = "NOT ZQVORNLAUNCHED AND NOT ZQVORNUNINSTLAUNCHED";
  ASSERT_EQ(zmdkRunInstalledProgram("Runner", "/c echo ok> \"[INSTALLDIR]ran.txt\"", launched, 0, 2), 0);
  // The two programs write to different files, so a failure shows which of them did not run.
  ASSERT_EQ(zmdkRunExistingProgram("[System64Folder]cmd.exe", "/c echo ok> \"[INSTALLDIR]ran2.txt\"", launched, 0, 2),
            0);
  ASSERT_EQ(zmdkClose(nullptr), 0);
  std::string env = "WINEPREFIX='" + HostPath("wine") + "' WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ";
  KvxTest::PrepareWinePrefix(HostPath("wine"));
  KvxTest::RunCommand(env + "wine msiexec /i '" + dir_.Win("dp.msi") + "' /qn /l*v '" + dir_.Win("install.log") +
                      "'; " + env + "wineserver -w");
  std::string app = HostPath("wine/drive_c/Program Files (x86)/Vendor/Runner/");
  // A search rather than a comparison, because echo adds a line end.
  EXPECT_NE(KvxTest::ReadFile(app + "ran.txt").find("ok"), std::string::npos)
      << KvxTest::ReadFile(HostPath("install.log"));
  EXPECT_NE(KvxTest::ReadFile(app + "ran2.txt").find("ok"), std::string::npos);
}

// Each part merges the shipped utilities module as the developer-part builder
// does (its folders relocated under INSTALLDIR); the module's folder lies in
// the common-files folder, so both parts install its one component at one
// path, the installer counts it, and removing both leaves nothing.
TEST_F(WineInstallTest, TwoPartsShareTheUtilitiesComponentAndRemoveIt) {
  if (KvxTest::RunCommand("command -v wine").empty()) GTEST_SKIP() << "wine is not installed";
  KvxTest::RunCommand("cp '" KVX_BUILD_DIR "/data/ZQVornUtils.msm' '" + HostPath("ZQVornUtils.msm") + "'");
  MakeFile("src/a.txt", "part A");
  MakeFile("src/b.txt", "part B");
  struct PartCase {
    const char* msi;
    const char* folder;
    const char* upgradeCode;
    const char* file;
  } parts[] = {{"a.msi", "Kvx App A", "{8D3F1A52-1111-2222-3333-4444555566AA}", "src\\a.txt"},
               {"b.msi", "Kvx App B", "{8D3F1A52-1111-2222-3333-4444555566BB}", "src\\b.txt"}};
  for (const PartCase& p : parts) {
    SCOPED_TRACE(p.msi);
    MakeTemplate(p.msi);
    char key[144];
    int language = -1;
    char *why = nullptr, *log = nullptr;
    ASSERT_EQ(zmdkInitLibrary(1), 0);
    ASSERT_EQ(zmdkOpen(WinPath("").c_str(), p.msi, (std::string(p.msi) + ".cab").c_str()), 0);
    ASSERT_EQ(zmdkSetDefaultInstallDir("ProgramFilesFolder", p.folder), 0);
    ASSERT_EQ(zmvuRurUrgradeInfo(p.upgradeCode, "1.0.0"), 0);
    ASSERT_EQ(zmdkSetAllUsersType(1), 0);
    ASSERT_EQ(zmdkGetMMLangID(WinPath("ZQVornUtils.msm").c_str(), &language), 0);
    ASSERT_EQ(zmdkLoadMergeModule(WinPath("ZQVornUtils.msm").c_str(), language, 1, &why, &log, nullptr), 0);
    ASSERT_STREQ(why, "");
    ASSERT_EQ(zmdkAddFile(WinPath(p.file).c_str(), "", nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, key, 144), 0);
    ASSERT_EQ(zmdkClose(nullptr), 0);
    ASSERT_EQ(ZUOpen(), 0);
    ASSERT_EQ(ZUSetInputMsi(WinPath(p.msi).c_str()), 0);
    ASSERT_EQ(ZUSetKey("TRQ582"), 0);
    ASSERT_EQ(ZUUniquify(), 0);
    ASSERT_EQ(ZUClose(), 0);
  }

  std::string env = "WINEPREFIX='" + HostPath("wine") + "' WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ";
  KvxTest::PrepareWinePrefix(HostPath("wine"));
  auto msiexec = [&](const char* action, const char* msi, const std::string& logName) {
    KvxTest::RunCommand(env + "wine msiexec " + action + " '" + dir_.Win(msi) + "' /qn /l*v '" + dir_.Win(logName) +
                        "'; " + env + "wineserver -w");
  };
  const std::string trees =
      "cd '" + HostPath("wine/drive_c") + "' && find 'Program Files' 'Program Files (x86)' | sort";
  const std::string before = KvxTest::RunCommand(trees);
  const std::string utilities = HostPath("wine/drive_c/Program Files (x86)/Common Files/VornUtils/ZQVornUtils.txt");
  msiexec("/i", "a.msi", "install-a.log");
  msiexec("/i", "b.msi", "install-b.log");
  EXPECT_EQ(KvxTest::ReadFile(HostPath("wine/drive_c/Program Files (x86)/Kvx App A/a.txt")), "part A")
      << KvxTest::ReadFile(HostPath("install-a.log"));
  EXPECT_EQ(KvxTest::ReadFile(HostPath("wine/drive_c/Program Files (x86)/Kvx App B/b.txt")), "part B")
      << KvxTest::ReadFile(HostPath("install-b.log"));
  EXPECT_NE(KvxTest::ReadFile(utilities).find("KvxCommon"), std::string::npos);
  msiexec("/x", "a.msi", "remove-a.log");
  EXPECT_TRUE(KvxTest::Exists(utilities)) << "removed while part B still needs it";
  EXPECT_FALSE(KvxTest::Exists(HostPath("wine/drive_c/Program Files (x86)/Kvx App A/a.txt")));
  msiexec("/x", "b.msi", "remove-b.log");
  EXPECT_EQ(KvxTest::RunCommand(trees), before) << KvxTest::ReadFile(HostPath("remove-b.log"));
}

}  // namespace
