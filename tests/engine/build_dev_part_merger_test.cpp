// The merger exports against a recording kit: what reaches the kit, the
// texts handed back, call order, the refusal of the utilities module and
// stops.
#include <string>
#include <vector>

#include "engine/DistKitRecorder.h"
#include "engine/EngineTestSupport.h"

using namespace KvxTest;

namespace {

// Drives the merger exports on a real engine instance while a recording kit takes the distribution
// kit's place, so a test can compare the result code, the returned texts and the exact arguments
// that reached the kit. Start sets language, build folder and mode; Named continues by opening the
// part and naming its files, which the exports other than GetSignature require. Tests then shape
// the kit's answers through its members and read back what it recorded.
class MergerTest : public EngineTest {
 protected:
  MergerTest() {
    for (const char* name : {"RIZerurodi1033.msi", "MergeMod.dll", "ZQVornUtils.msm", "VURurur.bin", "instmsiw.exe"})
      WriteFile(dir_ / (std::string("data/") + name), name);
    WriteFile(dir_ / "data/VURurur.ini", "[Installer]\r\n");
  }
  // Runs before the kit member is destroyed, so closing the instance can still call the recorder.
  ~MergerTest() override { _KVXCommon_Close(); }
  // A failing ASSERT leaves only this helper; the calling test goes on after it.
  void Start() {
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(_KVXConfig_SetDistributionLanguage(1033), 0);
    ASSERT_EQ(_KVXConfig_SetBuildDir(dir_.Win("build").c_str()), 0);
    ASSERT_EQ(_KVXConfig_SetBuildMode(0), 0);
  }
  void Named() {
    Start();
    ASSERT_EQ(_KVXBuildDevPart_Open(), 0);
    ASSERT_EQ(_KVXBuildDevPart_SetFileNames("app.msi", "app.cab"), 0);
    DrainUserLog();
    // Naming the files already calls the kit, among other things to merge the utilities module.
    // Clearing leaves only the calls of the test itself.
    kit.Clear();
  }
  KitRecorder kit;
};

// Two output VARIANTs that begin as VT_EMPTY and release any BSTR at scope exit, even when an
// ASSERT leaves the test early.
struct Outputs {
  Outputs() {
    VariantInit(&a);
    VariantInit(&b);
  }
  ~Outputs() {
    VariantClear(&a);
    VariantClear(&b);
  }
  VARIANT a, b;
};

TEST_F(MergerTest, TheKitsAnswersComeBackAsText) {
  Named();
  Outputs o;
  ASSERT_EQ(_KVXBuildDevPartMerger_GenerateMap("C:\\mods", 5, 0, &o.a), 0);
  // The caller's 5 arrives as 1 and its 0 stays 0; the 260 is not among the caller's arguments.
  EXPECT_EQ(kit.Calls("zmdkGenerateMergeModuleMap"),
            std::vector<std::string>{"zmdkGenerateMergeModuleMap(C:\\mods|1|0|260)"});
  EXPECT_EQ(BstrText(o.a), "C:\\out\\MergeModules.map");
  VariantClear(&o.a);
  ASSERT_EQ(_KVXBuildDevPartMerger_ListDirectDepends("m.msm", &o.a), 0);
  EXPECT_EQ(BstrText(o.a), "Dep;0;1.0\n");
  VariantClear(&o.a);
  // A null kit text is an empty BSTR.
  kit.moduleText = nullptr;
  ASSERT_EQ(_KVXBuildDevPartMerger_CheckDepends("m.msm", &o.a), 0);
  EXPECT_EQ(o.a.vt, VT_BSTR);
  EXPECT_EQ(BstrText(o.a), "");
  VariantClear(&o.a);
  // The signature ends at 49 characters whatever the kit wrote.
  kit.signature = std::string(49, 's') + "TOO LONG";
  ASSERT_EQ(_KVXBuildDevPartMerger_GetSignature("m.msm", &o.a), 0);
  EXPECT_EQ(BstrText(o.a), std::string(49, 's'));
  VariantClear(&o.a);
  // Load: the language first, then the merge in it.
  kit.moduleLanguage = 1031;
  kit.loadWhy = nullptr;
  ASSERT_EQ(_KVXBuildDevPartMerger_Load("C:\\mods\\m.msm", 1, &o.a, &o.b), 0);
  EXPECT_EQ(kit.Calls("zmdkGetMMLangID"), std::vector<std::string>{"zmdkGetMMLangID(C:\\mods\\m.msm)"});
  // The merge uses the module's own language, 1031, although the distribution language is 1033.
  EXPECT_EQ(kit.Calls("zmdkLoadMergeModule"), std::vector<std::string>{"zmdkLoadMergeModule(C:\\mods\\m.msm|1031|1)"});
  EXPECT_EQ(o.a.vt, VT_BSTR);
  EXPECT_EQ(BstrText(o.a), "");
  EXPECT_EQ(BstrText(o.b), "merged");
}

TEST_F(MergerTest, TheUtilitiesModuleIsRefusedWithoutAKitCall) {
  Named();
  // The file name is compared without its folder and without regard to case; backslash, slash and
  // a bare drive prefix all end the folder.
  for (const char* path : {"ZQVornUtils.msm", "c:\\x\\ZQVORNUTILS.MSM", "/x/zqvornutils.msm", "D:zqvornutils.msm"}) {
    SCOPED_TRACE(path);
    Outputs o;
    ScopedDebugLog log;
    EXPECT_EQ(_KVXBuildDevPartMerger_Load(path, 0, &o.a, &o.b), -30);
    EXPECT_NE(log.Content().find("VornUtils will be merged in automatically - do not pass it to "
                                 "KVXBuildDevPartMerger_Load!"),
              std::string::npos);
    EXPECT_EQ(o.a.vt, VT_EMPTY);
  }
  EXPECT_TRUE(kit.Calls().empty());
}

TEST_F(MergerTest, OnlyTheSignatureIsThereBeforeTheFilesAreNamed) {
  Start();
  kit.Clear();
  Outputs o;
  EXPECT_EQ(_KVXBuildDevPartMerger_GetSignature("m.msm", &o.a), 0);
  EXPECT_EQ(BstrText(o.a), "Module.1234");
  VariantClear(&o.a);
  ScopedDebugLog log;
  EXPECT_EQ(_KVXBuildDevPartMerger_GenerateMap("C:\\m", 0, 0, &o.b), -31);
  EXPECT_EQ(_KVXBuildDevPartMerger_CheckDepends("m.msm", &o.b), -31);
  EXPECT_EQ(_KVXBuildDevPartMerger_ListDirectDepends("m.msm", &o.b), -31);
  EXPECT_EQ(_KVXBuildDevPartMerger_Load("m.msm", 0, &o.a, &o.b), -31);
  EXPECT_NE(log.Content().find("KVXBuildDevPart_SetFileNames"), std::string::npos);
  // The full list shows that none of the four refused calls reached the kit.
  EXPECT_EQ(kit.Calls(), std::vector<std::string>{"zmdkGetMMSignature(m.msm)"});
}

TEST_F(MergerTest, FailuresAndStopsOfTheLoad) {
  struct Case {
    const char* what;
    const char* failing;
    int kitResult;
    bool abort;
    int result;
    const char* message;
  } cases[] = {
      {"language", "zmdkGetMMLangID", 2, false, -21, "zmdkGetMMLangID returned error code 2"},
      {"merge", "zmdkLoadMergeModule", 1627, false, -21, "zmdkLoadMergeModule returned error code 1627"},
      {"stop without abort", "zmdkLoadMergeModule", 26080, false, -21, "zmdkLoadMergeModule returned error code 26080"},
      {"abort", "zmdkLoadMergeModule", 0, true, -100, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Named merges the utilities module through these same kit functions, so a failure left from
    // the previous case would break the setup.
    kit.results.clear();
    kit.hooks.clear();
    Named();
    kit.results[c.failing] = c.kitResult;
    // An abort requested while the kit works: its progress call stops it.
    if (c.abort) kit.hooks["zmdkLoadMergeModule"] = [] { _KVXCommon_Abort(); };
    Outputs o;
    ScopedDebugLog log;
    EXPECT_EQ(_KVXBuildDevPartMerger_Load("m.msm", 0, &o.a, &o.b), c.result);
    // An empty message is found at position 0, so the abort case passes here and is judged by its
    // result code.
    EXPECT_NE(log.Content().find(c.message), std::string::npos) << log.Content();
    EXPECT_EQ(o.a.vt, VT_EMPTY);
    EXPECT_EQ(o.b.vt, VT_EMPTY);
    _KVXCommon_Close();
  }
}

}  // namespace
