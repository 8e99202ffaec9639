// The distribution builder's settings and lifecycle through the exports.
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/EngineTestSupport.h"
#include "engine/VornBuilderRecorder.h"
#include "platform/Handles.h"
#include "platform/Mutex.h"
#include "platform/Profile.h"

using namespace KvxTest;

namespace {

// Doubles each backslash, because a .reg string value treats a single one as an escape: C:\a is
// written as C:\\a. Quotes pass through unchanged, so the text must not hold any.
std::string RegistryText(const std::string& text) {
  std::string escaped;
  for (char c : text) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return escaped;
}

// Starts each test with the engine open, a build directory set and the developer part marked
// closed, which is the state from which a distribution can be opened. The paths come in two forms:
// host paths for the file helpers and Windows paths for what the engine and the profile calls see.
class BuildDistributionTest : public EngineTest {
 protected:
  // The template goes into the data folder because opening a distribution copies it from there to
  // temp\template.ini. A failed ASSERT here ends the set-up, and the test body is then not run.
  void SetUp() override {
    WriteFile(dir_ / "data/template.ini", ReadFile(KVX_SOURCE_DIR "/resources/template.ini"));
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(_KVXConfig_SetBuildDir(BuildDir().c_str()), 0);
    // What closing the developer part leaves.
    KVX::GetInstance().SetState(KVX::BuildDevPartClosed);
  }
  // Ends in a backslash: IniWin() appends to it directly, and the output root expected by the
  // builder call is compared as this exact text.
  std::string BuildDir() const { return dir_.Win("out") + "\\"; }
  std::string IniHost() const { return dir_ / "out/temp/template.ini"; }
  std::string IniWin() const { return BuildDir() + "temp\\template.ini"; }
  KVX::BuildDistribution& Dist() { return KVX::GetInstance().buildDist; }
  int OpenDist() { return _KVXBuildDist_Open("{8E6A1C7B-0D0E-4C4B-9F4B-2D3A1F0E5C6D}", "1.2.3"); }
  // The entries of an ini section, "key=value" each.
  std::vector<std::string> Section(const char* name) {
    char buffer[4096];
    // The section comes back as strings placed end to end, each with its own null, and n does not
    // count the closing extra null. Stepping by length plus one goes from "License=0" at offset 0
    // to "UserInfo=1" at offset 10. A missing or empty section gives n = 0 and so no entries.
    Win::DWORD n = Win::GetPrivateProfileSectionA(name, buffer, sizeof buffer, IniWin().c_str());
    std::vector<std::string> entries;
    for (const char* p = buffer; p < buffer + n && *p; p += std::strlen(p) + 1) entries.push_back(p);
    return entries;
  }
};

// The two languages show how the file names are formed: the number is padded to four digits in
// them, so 9 gives customResource0009.dll, but stays plain in Languages= and ForceLanguage=.
// Language 9 gets no StandardRes entry.
TEST_F(BuildDistributionTest, OpenCallsTheBuilderInOrderAndWritesTheLanguage) {
  struct Case {
    uint16_t language;
    std::vector<std::string> localization;
  } cases[] = {
      {1033,
       {"Languages=1033", "ForceLanguage=1033", "StandardRes1033=supportfiles\\zqres1033.dll",
        "CustomRes1033=supportfiles\\customResource1033.dll"}},
      {9, {"Languages=9", "ForceLanguage=9", "CustomRes0009=supportfiles\\customResource0009.dll"}},
  };
  for (auto& c : cases) {
    // A new recorder for each language, so the list of calls starts empty. It lives past the
    // closing so that WBClose is recorded as well.
    BuilderRecorder builder;
    KVX::GetInstance().config.distributionLanguage = c.language;
    ASSERT_EQ(OpenDist(), 0) << c.language;
    // Compared before the closing, so the list must hold exactly the five opening calls, in this
    // order.
    EXPECT_EQ(builder.calls,
              (std::vector<std::string>{"WBOpen(1)", "WBSetDistOutputRoot(" + BuildDir() + ")",
                                        "WBSetDistGUID({8E6A1C7B-0D0E-4C4B-9F4B-2D3A1F0E5C6D})",
                                        "WBSetDistVersion(1.2.3)", "WBSetDistIniTemplatePath(" + IniWin() + ")"}));
    EXPECT_EQ(Section("Localization"), c.localization) << c.language;
    EXPECT_EQ(Dist().GetStandardResourceDllName().GetText(), std::string(c.language == 9 ? "" : "zqres1033.dll"));
    EXPECT_TRUE(KVX::GetInstance().GetState() & KVX::BuildDistOpen);
    auto log = DrainUserLog();
    EXPECT_TRUE(Contains(log, "Preparing to build deployment"));
    ASSERT_EQ(_KVXBuildDist_Close(), 0);
    EXPECT_TRUE(Contains(DrainUserLog(), "Done building deployment"));
    EXPECT_EQ(builder.Names().back(), "WBClose");
    EXPECT_FALSE(Exists(dir_ / "out/temp"));
  }
}

// Whatever code the builder gives, the export answers with its own -21; the builder's code and the
// name of the failing call are found only in the debug log.
TEST_F(BuildDistributionTest, EachRefusedBuilderCallFailsTheOpening) {
  for (const char* name :
       {"WBOpen", "WBSetDistOutputRoot", "WBSetDistGUID", "WBSetDistVersion", "WBSetDistIniTemplatePath"}) {
    {
      // The inner scope ends the recorder and its forced -7 before the next opening, which must
      // then succeed with no repair in between.
      BuilderRecorder builder;
      builder.results[name] = -7;
      ScopedDebugLog log;
      EXPECT_EQ(OpenDist(), -21) << name;
      EXPECT_NE(log.Content().find(std::string(name) + " returned error code -7"), std::string::npos) << name;
      EXPECT_FALSE(KVX::GetInstance().GetState() & KVX::BuildDistOpen);
      DrainUserLog();
    }
    // The builder's distribution ended with the failed opening.
    ASSERT_EQ(OpenDist(), 0) << name;
    ASSERT_EQ(_KVXBuildDist_Close(), 0);
    DrainUserLog();
  }
  // The library itself refuses a version that is not dotted, and an empty GUID.
  {
    ScopedDebugLog log;
    // The GUID is set before the version, so "G" with "1.x" gets as far as WBSetDistVersion, while
    // the empty GUID already stops at WBSetDistGUID although "1.0" is a good version.
    EXPECT_EQ(_KVXBuildDist_Open("G", "1.x"), -21);
    EXPECT_EQ(_KVXBuildDist_Open("", "1.0"), -21);
    std::string text = log.Content();
    EXPECT_NE(text.find("WBSetDistVersion returned error code -2"), std::string::npos);
    EXPECT_NE(text.find("WBSetDistVersion returned -2: not a dotted version: 1.x"), std::string::npos);
    EXPECT_NE(text.find("WBSetDistGUID returned error code -2"), std::string::npos);
    DrainUserLog();
  }
  // No template to copy: -40, still closed.
  std::remove((dir_ / "data/template.ini").c_str());
  // A failed copy has its own result, distinct from the -21 of a refused builder call.
  EXPECT_EQ(OpenDist(), -40);
  EXPECT_FALSE(KVX::GetInstance().GetState() & KVX::BuildDistOpen);
  DrainUserLog();
}

// -31 is the answer to a call made in the wrong state. Here it is met before an opening, with a
// blocking state flag set, and on a second opening.
TEST_F(BuildDistributionTest, CallOrder) {
  EXPECT_EQ(_KVXBuildDist_SetDialogEnabled(1, 1), -31);
  EXPECT_EQ(_KVXBuildDist_GetVolumeCount(), -31);
  // NotAfter blocks the opening even though BuildDevPartClosed, enough on its own, is set beside
  // it.
  KVX::GetInstance().SetState(static_cast<int32_t>(KVX::NotAfter | KVX::BuildDevPartClosed));
  EXPECT_EQ(OpenDist(), -31);
  KVX::GetInstance().SetState(KVX::BuildDevPartClosed);
  ASSERT_EQ(OpenDist(), 0);
  // The refused second opening must leave the first one intact: the open flag stays and the
  // closing below still succeeds.
  EXPECT_EQ(OpenDist(), -31);
  EXPECT_TRUE(KVX::GetInstance().GetState() & KVX::BuildDistOpen);
  ASSERT_EQ(_KVXBuildDist_Close(), 0);
  // Closing again only warns.
  ScopedDebugLog log;
  // The result is 0 although nothing is open; the closing still runs to its end, as the [END
  // BUILD] line shows.
  EXPECT_EQ(_KVXBuildDist_Close(), 0);
  EXPECT_NE(log.Content().find("WARNING: Function should not be called before KVXBuildDist_Open"), std::string::npos);
  EXPECT_NE(log.Content().find("    [END BUILD]  "), std::string::npos);
  DrainUserLog();
}

// Dialogs are numbered 1 to 9, and 0 and 10 probe just outside both ends. The ini entries follow
// the order of the calls, not the numbers.
TEST_F(BuildDistributionTest, DialogsAndStrings) {
  ASSERT_EQ(OpenDist(), 0);
  ASSERT_EQ(_KVXBuildDist_SetDialogEnabled(6, 0), 0);
  ASSERT_EQ(_KVXBuildDist_SetDialogEnabled(1, 1), 0);
  // The value is written as passed: -5 is not turned into 0 or 1.
  ASSERT_EQ(_KVXBuildDist_SetDialogEnabled(9, -5), 0);
  EXPECT_EQ(Section("Dialogs"), (std::vector<std::string>{"License=0", "UserInfo=1", "End=-5"}));
  for (int bad : {0, 10}) {
    ScopedDebugLog log;
    EXPECT_EQ(_KVXBuildDist_SetDialogEnabled(bad, 1), -30) << bad;
    EXPECT_NE(log.Content().find("Value passed for dialogName is invalid"), std::string::npos);
    EXPECT_TRUE(Contains(DrainUserLog(), "Error editing file \"" + IniWin() + "\""));
  }
  ASSERT_EQ(_KVXBuildDist_SetString(1200, "first"), 0);
  // The first text set for an id wins. The second call succeeds but changes nothing, and null is
  // stored as empty text.
  ASSERT_EQ(_KVXBuildDist_SetString(1200, "second"), 0);
  ASSERT_EQ(_KVXBuildDist_SetString(7, nullptr), 0);
  EXPECT_EQ(Dist().GetStrings(), (std::map<uint32_t, std::string>{{7, ""}, {1200, "first"}}));
  // The size is passed in megabytes and kept in bytes: 4096 * 1048576 is 2^32, which 32 bits would
  // wrap to 0.
  ASSERT_EQ(_KVXBuildDist_SetMediaSpanning(1, 4096), 0);
  EXPECT_TRUE(Dist().IsMediaSpanning());
  EXPECT_EQ(Dist().GetMediaSize(), 4096ull * 1048576ull);  // no 32-bit overflow
  ASSERT_EQ(_KVXBuildDist_Close(), 0);
  DrainUserLog();
}

// [Volume] is replaced by the volume number wherever it stands. Without it, the number is appended
// from the second volume on, so "Disk" gives Disk, Disk2, Disk3. The expanded names count as well
// as the template: "LPT" is refused for its second volume, and "COM[Volume]" expands to COM1.
TEST_F(BuildDistributionTest, VolumeLabelTemplates) {
  ASSERT_EQ(OpenDist(), 0);
  Dist().SetVolumeCount(3);
  struct Case {
    const char* labelTemplate;
    std::vector<std::string> labels;  // empty: refused
  } cases[] = {
      {"Disk", {"Disk", "Disk2", "Disk3"}},
      {"CD [Volume] of 3", {"CD 1 of 3", "CD 2 of 3", "CD 3 of 3"}},
      {"", {"", "2", "3"}},
      {"[Volume]-[Volume]", {"1-1", "2-2", "3-3"}},
      {"a\\b", {}},
      {"a/b", {}},
      {"C:", {}},
      {"Vol*", {}},
      {"Vol?[Volume]", {}},
      {".", {}},
      {"..", {}},
      {"Disk.", {}},
      {"Disk ", {}},
      {"CON", {}},
      {"COM[Volume]", {}},
      {"LPT", {}},  // LPT2 is a device
      {"a\tb", {}},
      {"a\r\nb", {}},
  };
  // Known values to compare with: a refused call must leave both templates as they were.
  ASSERT_EQ(_KVXBuildDist_SetVolumeInfo("Keep", "Disk [Volume]"), 0);
  for (auto& c : cases) {
    ScopedDebugLog log;
    int result = _KVXBuildDist_SetVolumeInfo(c.labelTemplate, "[Volume]");
    DrainUserLog();
    // An empty list marks a refusal. The empty template is a different case, as it is accepted and
    // has three labels, the first of them empty.
    if (c.labels.empty()) {
      EXPECT_EQ(result, -30) << c.labelTemplate;
      EXPECT_NE(log.Content().find(std::string("Volume label template is not a valid folder name: ") + c.labelTemplate),
                std::string::npos);
      EXPECT_EQ(Dist().GetVolumeLabelTemplate(), "Keep");
      EXPECT_EQ(Dist().GetDiskLabelTemplate(), "Disk [Volume]");
      continue;
    }
    ASSERT_EQ(result, 0) << c.labelTemplate;
    for (int i = 0; i < 3; ++i) {
      VARIANT label;
      VariantInit(&label);
      // The index counts from 0 but the label from 1: index 1 of "CD [Volume] of 3" is "CD 2 of
      // 3".
      ASSERT_EQ(_KVXBuildDist_GetVolumeInfo(i, &label, nullptr), 0);
      EXPECT_EQ(BstrText(label), c.labels[i]) << c.labelTemplate << " " << i;
      VariantClear(&label);
    }
    // Puts the known pair back after an accepted template, since the next refused case compares
    // against it.
    ASSERT_EQ(_KVXBuildDist_SetVolumeInfo("Keep", "Disk [Volume]"), 0);
  }
  // "Disk" alone would be accepted, yet it is not stored when the disk label is refused: the pair
  // is taken together or not at all.
  EXPECT_EQ(_KVXBuildDist_SetVolumeInfo("Disk", "a\nb"), -30);
  EXPECT_EQ(Dist().GetVolumeLabelTemplate(), "Keep");
  ASSERT_EQ(_KVXBuildDist_SetVolumeInfo(nullptr, nullptr), 0);
  EXPECT_EQ(Dist().GetVolumeLabelTemplate(), "");
  EXPECT_EQ(Dist().GetDiskLabelTemplate(), "");
  ASSERT_EQ(_KVXBuildDist_Close(), 0);
  DrainUserLog();
}

TEST_F(BuildDistributionTest, VolumeInfoIndexesAndCosts) {
  ASSERT_EQ(OpenDist(), 0);
  EXPECT_EQ(_KVXBuildDist_GetVolumeCount(), 0);
  // Not zero, so that the 0 expected below has to have been written by a call.
  uint32_t cost = 7;
  EXPECT_EQ(_KVXBuildDist_GetVolumeInfo(0, nullptr, &cost), -30);
  Dist().SetVolumeCount(2);
  EXPECT_EQ(_KVXBuildDist_GetVolumeCount(), 2);
  VARIANT label;
  VariantInit(&label);
  ASSERT_EQ(_KVXBuildDist_GetVolumeInfo(1, &label, &cost), 0);
  EXPECT_EQ(BstrText(label), "Volume2");
  EXPECT_EQ(cost, 0u);  // before the build
  VariantClear(&label);
  // Both outputs are optional; with neither, the call only checks the index.
  EXPECT_EQ(_KVXBuildDist_GetVolumeInfo(0, nullptr, nullptr), 0);
  // With two volumes, -1 and 2 lie just outside the range. INT_MAX would overflow if one were
  // added to get the volume number before the check.
  for (int bad : {-1, 2, INT_MAX, INT_MIN}) {
    ScopedDebugLog log;
    EXPECT_EQ(_KVXBuildDist_GetVolumeInfo(bad, &label, &cost), -30) << bad;
    EXPECT_EQ(label.vt, VT_EMPTY);
    EXPECT_NE(log.Content().find("Volume index invalid."), std::string::npos);
    DrainUserLog();
  }
  // Measured costs; with the empty template volume 1 is the build directory
  // without temp\ and the other volumes' folders.
  WriteFile(dir_ / "out/Volume1/setup.exe", std::string(3000, 'x'));
  WriteFile(dir_ / "out/Volume2/bin/p1/a.cab", std::string(1 << 20, 'x'));
  Dist().ComputeVolumeFinalCosts();
  EXPECT_EQ(Dist().GetVolumeFinalCost(1), 3000u);
  EXPECT_EQ(Dist().GetVolumeFinalCost(2), 1u << 20);
  // The export counts from 0 and answers in megabytes, while GetVolumeFinalCost counts from 1 and
  // answers in bytes: volume 2 with 1048576 bytes is index 1 with cost 1.
  ASSERT_EQ(_KVXBuildDist_GetVolumeInfo(1, nullptr, &cost), 0);
  EXPECT_EQ(cost, 1u);
  ASSERT_EQ(_KVXBuildDist_SetVolumeInfo("", "[Volume]"), 0);
  WriteFile(dir_ / "out/setup.ini", std::string(10, 'x'));
  // With the empty template the second volume's folder is out\2. Its 20 bytes must not be counted
  // in volume 1, although the folder lies inside the build directory.
  WriteFile(dir_ / "out/2/bin/p1/a.cab", std::string(20, 'x'));
  Dist().ComputeVolumeFinalCosts();
  EXPECT_EQ(Dist().GetVolumeFinalCost(1), 10u + 3000u + (1u << 20));  // Volume1 and Volume2 are plain folders now
  EXPECT_EQ(Dist().GetVolumeFinalCost(2), 20u);
  ASSERT_EQ(_KVXBuildDist_Close(), 0);
  DrainUserLog();
}

TEST_F(BuildDistributionTest, CloseKeepsAnUnmovedDeveloperPart) {
  ASSERT_EQ(OpenDist(), 0);
  WriteFile(dir_ / "out/temp/dp/devpart.msi", "msi");
  WriteFile(dir_ / "out/temp/work/x.txt", "x");
  WriteFile(dir_ / "out/temp/note.txt", "n");
  ASSERT_EQ(_KVXConfig_AddLaunchCondition("VersionNT>=600", "Vista"), 0);
  ASSERT_EQ(_KVXBuildDist_Close(), 0);
  EXPECT_EQ(ReadFile(dir_ / "out/temp/dp/devpart.msi"), "msi");
  EXPECT_FALSE(Exists(dir_ / "out/temp/work"));
  EXPECT_FALSE(Exists(dir_ / "out/temp/note.txt"));
  EXPECT_FALSE(Exists(IniHost()));
  EXPECT_EQ(KVX::GetInstance().config.GetLaunchConditionCount(), 0);
  // A new opening builds with it; once it is gone, temp\ goes as a whole.
  ASSERT_EQ(OpenDist(), 0);
  EXPECT_EQ(ReadFile(dir_ / "out/temp/dp/devpart.msi"), "msi");
  // Removes just the file, so an empty dp folder is no reason to keep temp\.
  std::remove((dir_ / "out/temp/dp/devpart.msi").c_str());
  ASSERT_EQ(_KVXBuildDist_Close(), 0);
  EXPECT_FALSE(Exists(dir_ / "out/temp"));
  DrainUserLog();
}

// temp\ and temp\dp\ are the build's own: a link there goes as a link.
TEST_F(BuildDistributionTest, ClosingRemovesLinksInTempAsLinks) {
  WriteFile(dir_ / "outside/keep.txt", "keep");
  for (const char* planted : {"out/temp", "out/temp/dp"}) {
    SCOPED_TRACE(planted);
    ASSERT_EQ(OpenDist(), 0);
    std::remove((dir_ / "out/temp/template.ini").c_str());
    rmdir((dir_ / planted).c_str());
    ASSERT_EQ(symlink((dir_ / "outside").c_str(), (dir_ / planted).c_str()), 0);
    ASSERT_EQ(_KVXBuildDist_Close(), 0);
    EXPECT_FALSE(Exists(dir_ / "out/temp"));
    EXPECT_EQ(ReadFile(dir_ / "outside/keep.txt"), "keep");
  }
  // Opening makes temp\ a folder of its own again.
  ASSERT_EQ(symlink((dir_ / "outside").c_str(), (dir_ / "out/temp").c_str()), 0);
  ASSERT_EQ(OpenDist(), 0);
  EXPECT_TRUE(Exists(dir_ / "out/temp/template.ini"));
  EXPECT_FALSE(Exists(dir_ / "outside/template.ini"));
  ASSERT_EQ(_KVXBuildDist_Close(), 0);
  DrainUserLog();
}

// A WBClose that fails must not cut the closing short: the state flag, the ini file and the mutex
// are still dealt with, and the failure is returned at the end.
TEST_F(BuildDistributionTest, CloseReportsTheFirstFailureAndStillReleasesTheMutex) {
  KVX::AcquireInstallerMutex();  // as opening the developer part does
  ASSERT_EQ(OpenDist(), 0);
  WriteFile(dir_ / "out/temp/dp/devpart.msi", "msi");
  {
    BuilderRecorder builder;
    builder.results["WBClose"] = -3;
    ScopedDebugLog log;
    EXPECT_EQ(_KVXBuildDist_Close(), -21);
    EXPECT_NE(log.Content().find("WBClose returned error code -3"), std::string::npos);
    EXPECT_NE(log.Content().find("    [END BUILD]  "), std::string::npos);
  }
  EXPECT_FALSE(Contains(DrainUserLog(), "Done building deployment"));
  // The recorder answered WBClose itself, so the library has to be closed directly.
  KVX::LinkedVornBuilder().WBClose();  // the library's distribution is still open
  EXPECT_FALSE(KVX::GetInstance().GetState() & KVX::BuildDistOpen);
  EXPECT_FALSE(Exists(IniHost()));
  EXPECT_FALSE(KVX::IsInstallerMutexHeld());
  // Another process can take it now.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The wait is made in another process because a mutex lets its owning thread in again: here it
    // would succeed even if the closing had not released it.
    Win::HANDLE h = Win::CreateMutexA(nullptr, Win::FALSE, "_ZQVornInstallerMutex");
    // A zero timeout makes a mutex still held fail at once instead of hanging. _exit leaves the
    // child without running the exit handlers and static destructors copied from the parent.
    _exit(h && Win::WaitForSingleObject(h, 0) == Win::WAIT_OBJECT_0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The exit code has a meaning only if the child ended normally, so that is tested first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The output root is set whether or not the registry names a folder; the input root is set only
// when a path is found. The file is changed while the distribution is open, so the value must be
// read at each call.
TEST_F(BuildDistributionTest, LicenceTextFolderFromTheRegistry) {
  ASSERT_EQ(OpenDist(), 0);
  {
    BuilderRecorder builder;
    EXPECT_FALSE(Dist().SetupEulaDirInfo());
    EXPECT_EQ(builder.calls, (std::vector<std::string>{"WBSetEULAOutputRoot(license)"}));
  }
  std::string eulas = dir_.Win("eulas");
  WriteFile(dir_ / "registry.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Common\\Installer\\KVX\\EULAs]\r\n"
            "\"Path\"=\"" +
                RegistryText(eulas) + "\"\r\n");
  {
    BuilderRecorder builder;
    EXPECT_TRUE(Dist().SetupEulaDirInfo());
    EXPECT_EQ(builder.calls,
              (std::vector<std::string>{"WBSetEULAOutputRoot(license)", "WBSetEULAInputRoot(" + eulas + ")"}));
  }
  WriteFile(dir_ / "registry.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Common\\Installer\\KVX\\EULAs]\r\n"
            "\"Path\"=\"\"\r\n");
  // An empty path counts the same as a missing one.
  EXPECT_FALSE(Dist().SetupEulaDirInfo());
  ASSERT_EQ(_KVXBuildDist_Close(), 0);
  DrainUserLog();
}

}  // namespace
