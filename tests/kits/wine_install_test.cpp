// Wine's msiexec installs a database that the kit built from the Japanese
// template and the uniquifier re-keyed: the files, the registry values and
// the shortcut arrive.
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

TEST_F(WineInstallTest, InstallsARekeyedDeveloperPart) {
  if (KvxTest::RunCommand("command -v wine").empty()) GTEST_SKIP() << "wine is not installed";
  MakeTemplate("dp.msi", 1041);  // the Japanese template: code page 932
  MakeFile("src/app.exe", "MZ program");
  MakeFile("src/readme.txt", "read me");
  MakeFile("src/notes.txt", "notes");
  char key[144];
  // Every call overwrites the shared key buffer. With a null name the file keeps its source name;
  // otherwise it is installed under the given one, as notes.txt is below.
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
  // Copied at once, since the next add replaces the buffer's content and the shortcut needs this
  // file's key.
  std::string exe = key;
  ASSERT_EQ(add("src\\readme.txt", "doc", nullptr), 0);
  ASSERT_EQ(add("src\\notes.txt", "doc", "Release Notes.txt"), 0);
  ASSERT_EQ(zmdkAddRegKey(2, nullptr, "Software\\Vendor\\MyApp", "Path", "[INSTALLDIR]", 1), 0);
  ASSERT_EQ(zmdkAddRegKey(2, nullptr, "Software\\Vendor\\MyApp", "Count", "42", 4), 0);
  ASSERT_EQ(zmdkAddShortcut("ProgramMenuFolder", exe.c_str(), "", "", "My App.lnk", "", "", 1), 0);
  ASSERT_EQ(zmdkClose(nullptr), 0);
  // The re-keying opens dp.msi by its path, so it follows zmdkClose.
  ASSERT_EQ(ZUOpen(), 0);
  ASSERT_EQ(ZUSetInputMsi(WinPath("dp.msi").c_str()), 0);
  ASSERT_EQ(ZUSetKey("TRQ582"), 0);
  ASSERT_EQ(ZUUniquify(), 0);
  ASSERT_EQ(ZUClose(), 0);

  // The empty override turns off mscoree and mshtml, which keeps Wine from offering to install
  // Mono and Gecko in an unattended run. The trailing space matters, because commands are appended
  // directly.
  std::string env = "WINEPREFIX='" + HostPath("wine") + "' WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ";
  KvxTest::PrepareWinePrefix(HostPath("wine"));
  // `/qn` suppresses all dialogs and `/l*v` writes the full log. `wineserver -w` waits until the
  // prefix's processes have ended; before that, system.reg may not yet hold the new values.
  KvxTest::RunCommand(env + "wine msiexec /i '" + dir_.Win("dp.msi") + "' /qn /l*v '" + dir_.Win("install.log") +
                      "'; " + env + "wineserver -w");
  std::string app = HostPath("wine/drive_c/Program Files (x86)/Vendor/My App/");
  EXPECT_EQ(KvxTest::ReadFile(app + "app.exe"), "MZ program") << KvxTest::ReadFile(HostPath("install.log"));
  EXPECT_EQ(KvxTest::ReadFile(app + "doc/readme.txt"), "read me");
  EXPECT_EQ(KvxTest::ReadFile(app + "doc/Release Notes.txt"), "notes");
  std::string reg = KvxTest::ReadFile(HostPath("wine/system.reg"));
  // Wine doubles backslashes in its registry file, and C++ doubles them again. The 32-bit
  // package's key lies under Wow6432Node, just as its files lie under Program Files (x86).
  size_t at = reg.find("[Software\\\\Wow6432Node\\\\Vendor\\\\MyApp]");
  ASSERT_NE(at, std::string::npos);
  // A section ends at a blank line. For the last section find returns npos, and substr then takes
  // the rest of the text.
  std::string values = reg.substr(at, reg.find("\n\n", at) - at);
  // The value was given as the text "42" and has to arrive as a number: 42 is 0x2a.
  EXPECT_NE(values.find("\"Count\"=dword:0000002a"), std::string::npos) << values;
  EXPECT_NE(values.find("\"Path\"=\"C:\\\\Program Files (x86)\\\\Vendor\\\\My App\\\\\""), std::string::npos) << values;
  // The whole drive is searched, so the test does not depend on where the prefix keeps its Start
  // menu.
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

}  // namespace
