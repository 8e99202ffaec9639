// The instance, the interface versions, the call-order word and the frame
// of the exported functions.
#include <map>

#include "engine/EngineTestSupport.h"

using namespace KvxTest;

namespace {

// Exercises the exported functions and the single instance behind them: opening and closing, the
// accepted interface versions, the call-order word, bad arguments, abort and progress.
// _KVXCommon_Open creates the instance and the other exports work on it; its state word records
// which calls have been made, and CheckOrder reads that word to accept or refuse a call.
// _KVXCommon_Close drops the instance, so the next open starts from default settings. Tests
// compare the result code and, where a call is refused, often the text in the debug log. The
// callback test shares one global record with its C callback.
class InstanceTest : public EngineTest {};

TEST_F(InstanceTest, InterfaceVersions) {
  // Versions from 1.2 up to, but not including, 2.0 are accepted: 1.99 passes, 1.1.9 is too low,
  // 2.0 is too high. Text without a number and "0.0" are refused with the too-high message, while
  // null and empty text share one of their own. A null message means that the log is not searched.
  struct Case {
    const char* version;
    int result;
    const char* message;
  } cases[] = {
      {"1.2", 0, nullptr},
      {"1.2.0.5", 0, nullptr},
      {"1.9.9", 0, nullptr},
      {"1.99", 0, nullptr},
      {"1.1", -30, "KVX API Version parameter is too low!"},
      {"1.1.9", -30, "KVX API Version parameter is too low!"},
      {"2.0", -30, "KVX API Version parameter is too high!"},
      {"2.1", -30, "KVX API Version parameter is too high!"},
      {"abc", -30, "KVX API Version parameter is too high!"},
      {"0.0", -30, "KVX API Version parameter is too high!"},
      {"", -30, "KVX API Version parameter cannot be empty!"},
      {nullptr, -30, "KVX API Version parameter cannot be empty!"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "(null)");
    ScopedDebugLog log;
    EXPECT_EQ(_KVXCommon_Open(c.version, DataDir().c_str(), CallerDir().c_str()), c.result);
    // A refused version leaves no instance behind, unlike the null directory in
    // FailedOpenLeavesAnInstanceThatOnlyCloseRecovers.
    EXPECT_EQ(KVX::IsInitialized(), c.result == 0);
    if (c.message) {
      EXPECT_NE(log.Content().find(c.message), std::string::npos) << log.Content();
      EXPECT_NE(log.Content().find("Error in KVX API function: _KVXCommon_Open"), std::string::npos);
      EXPECT_NE(log.Content().find("Actual KVX API Version: 1.2"), std::string::npos);
    }
    // Close returns 0 whether or not the open succeeded, so accepted and refused cases can share
    // this line, and the next case starts without an instance.
    EXPECT_EQ(_KVXCommon_Close(), 0);
    DrainUserLog();
  }
}

TEST_F(InstanceTest, OpenTwiceKeepsTheFirstInstance) {
  ASSERT_EQ(Open(), 0);
  // Moves the build mode away from its default of 1, so that a replaced instance would show in the
  // check after the second open.
  ASSERT_EQ(_KVXConfig_SetBuildMode(0), 0);
  {
    ScopedDebugLog log;
    // Version 9.9 alone would give -30. The result -31 shows that the check for an existing
    // instance comes before the version check.
    EXPECT_EQ(_KVXCommon_Open("9.9", "", ""), -31);
    EXPECT_NE(log.Content().find("KVXCommon_Open has already been called!"), std::string::npos);
  }
  EXPECT_EQ(KVX::GetInstance().config.buildMode, 0);
  // Calls still work after the refused open. This one also changes the reboot setting, which has
  // to be back at -1 in the next instance.
  EXPECT_EQ(_KVXConfig_SuppressReboot(1), 0);
  EXPECT_EQ(_KVXCommon_Close(), 0);
  // A new instance starts from nothing.
  ASSERT_EQ(Open(), 0);
  // Right after opening, CommonOpen is the only bit set in the state word.
  EXPECT_EQ(KVX::GetInstance().GetState(), static_cast<uint32_t>(KVX::CommonOpen));
  EXPECT_EQ(KVX::GetInstance().config.buildMode, 1);
  EXPECT_EQ(KVX::GetInstance().config.rebootSetting, -1);
}

TEST_F(InstanceTest, FailedOpenLeavesAnInstanceThatOnlyCloseRecovers) {
  ScopedDebugLog log;
  // The version is good, so the instance already exists when the null directory is refused. The
  // CommonOpen bit is not set at that point, which explains the results that follow.
  EXPECT_EQ(_KVXCommon_Open("1.2", nullptr, CallerDir().c_str()), -30);
  EXPECT_TRUE(KVX::IsInitialized());
  // There is an instance, so the result is not -41 but the call-order error -31: the check for
  // CommonOpen fails.
  EXPECT_EQ(_KVXConfig_SetBuildMode(0), -31);
  EXPECT_NE(log.Content().find("Function cannot be called before KVXCommon_Open"), std::string::npos);
  // A new open is refused as well, because the half-opened instance still counts as one. Close has
  // to remove it first.
  EXPECT_EQ(Open(), -31);
  EXPECT_EQ(_KVXCommon_Close(), 0);
  EXPECT_FALSE(KVX::IsInitialized());
  EXPECT_EQ(Open(), 0);
}

TEST_F(InstanceTest, CallOrderChecks) {
  ASSERT_EQ(Open(), 0);
  KVX::Instance& inst = KVX::GetInstance();
  // A plain bit in check asks that the call has been made; with NotAfter added it asks that the
  // call has not been made. So PreviewDone with NotAfter holds while the bit is clear and fails
  // once it is set.
  struct Case {
    uint32_t set;    // bits set before the check
    uint32_t check;  // bits checked
    bool holds;
    const char* message;  // of the fatal check
  } cases[] = {
      {0, KVX::ProdInfoListOpen, false, "Function cannot be called before KVXProdInfoList_Open"},
      {KVX::ProdInfoListOpen, KVX::ProdInfoListOpen, true, nullptr},
      {KVX::PreviewDone, KVX::NotAfter | KVX::PreviewDone, false,
       "Function cannot be called after KVXProdPreview_AddProductDone"},
      {0, KVX::NotAfter | KVX::PreviewDone, true, nullptr},
      {KVX::BuildDevPartClosed, KVX::NotAfter | KVX::BuildDevPartClosed, false,
       "Function cannot be called after KVXBuildDevPart_Close"},
      {0, KVX::BuildDevPartClosed, false, "Function cannot be called before KVXBuildDevPart_Close"},
      {KVX::BuildDevPartOpen, KVX::NotAfter | KVX::BuildDevPartOpen, false,
       "Function cannot be called after KVXBuildDevPart_Open"},
      {0, KVX::DistCopyListOpen, false, "Function cannot be called before KVXDistCopyList_Open"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.check);
    // With the top bit present SetState clears the other bits it is given instead of setting them.
    // Without this step the bits of earlier cases would pile up and change later results.
    inst.SetState(static_cast<int32_t>(KVX::NotAfter | 0x7FFFFFFEu));  // all but CommonOpen cleared
    inst.SetState(static_cast<int32_t>(c.set));
    uint32_t before = inst.GetState();
    ScopedDebugLog log;
    // The inner check expects true even in cases that must fail, so there CheckOrder may not
    // return at all. Guarded turns that exit into the code -31.
    int code = Guarded([&] { EXPECT_EQ(inst.CheckOrder(static_cast<int32_t>(c.check), true), true); });
    EXPECT_EQ(code, c.holds ? 0 : -31);
    if (c.message) {
      EXPECT_NE(log.Content().find(c.message), std::string::npos) << log.Content();
    }
    // Neither outcome of a check may change the state word.
    EXPECT_EQ(inst.GetState(), before);
    // The same check, not fatal: a warning and false.
    EXPECT_EQ(inst.CheckOrder(static_cast<int32_t>(c.check), false), c.holds);
    if (c.message) {
      // Builds the warning from the fatal text by swapping its start: "Function cannot be called
      // before KVXProdInfoList_Open" becomes "WARNING: Function should not be called before
      // KVXProdInfoList_Open".
      std::string warning = std::string("WARNING: Function should not be called ") +
                            std::string(c.message).substr(std::string("Function cannot be called ").size());
      EXPECT_NE(log.Content().find(warning), std::string::npos) << log.Content();
    }
    DrainUserLog();
  }
}

TEST_F(InstanceTest, SetStateSetsAndClears) {
  ASSERT_EQ(Open(), 0);
  KVX::Instance& inst = KVX::GetInstance();
  // Two bits in one call are added to the CommonOpen bit already there; setting does not overwrite
  // the word.
  inst.SetState(KVX::ProdInfoListOpen | KVX::BuildDirSet);
  // The top bit asks for clearing and 0x20 names the bit to clear. ProdInfoListOpen goes away,
  // while CommonOpen and BuildDirSet stay.
  inst.SetState(static_cast<int32_t>(0x80000020u));
  EXPECT_EQ(inst.GetState(), static_cast<uint32_t>(KVX::CommonOpen | KVX::BuildDirSet));
  EXPECT_STREQ(KVX::GetStateFunctionName(KVX::DistBuildListOpen), "KVXDistBuildList_Open");
  ScopedDebugLog log;
  // A bit without a function name is a fatal error with code -40, not a null or empty name.
  EXPECT_EQ(Guarded([] { KVX::GetStateFunctionName(0x2); }), -40);
  EXPECT_NE(log.Content().find("WARNING: Missing state function for state value 2!"), std::string::npos);
  DrainUserLog();
}

// Every export, called with null pointers and bad indexes; `open` tells
// whether an instance is open.
std::vector<std::pair<const char*, int>> CallEveryExport() {
  // Results are kept in call order, and the order matters because earlier calls change what later
  // ones meet. Open and Close are left out: the first would create an instance, and the second
  // returns 0 even without one.
  std::vector<std::pair<const char*, int>> r;
  // Abort comes first so that the calls after it also show that a pending abort does not make them
  // fail.
  r.emplace_back("Abort", _KVXCommon_Abort());
  r.emplace_back("YWGetProgress", _KVXCommon_YWGetProgress(nullptr, nullptr, nullptr, nullptr));
  r.emplace_back("SetCProgressCallback", _KVXCommon_SetCProgressCallback(nullptr));
  r.emplace_back("GetNextLogMessage", _KVXCommon_GetNextLogMessage(nullptr));
  r.emplace_back("SetDebugLogFileName", _KVXCommon_SetDebugLogFileName(nullptr));
  r.emplace_back("EnableDebugLog", _KVXCommon_EnableDebugLog(0));
  r.emplace_back("GenerateGUID", _KVXCommon_GenerateGUID(nullptr));
  r.emplace_back("IncrementProductVersionStr", _KVXCommon_IncrementProductVersionStr(nullptr));
  r.emplace_back("SetDeveloperLanguage", _KVXConfig_SetDeveloperLanguage(0));
  r.emplace_back("SetDistributionLanguage", _KVXConfig_SetDistributionLanguage(0xFFFF));
  r.emplace_back("SetBuildDir", _KVXConfig_SetBuildDir(nullptr));
  r.emplace_back("SetBuildMode", _KVXConfig_SetBuildMode(-7));
  r.emplace_back("SetDirectoryDlgInfo", _KVXConfig_SetDirectoryDlgInfo(-1, nullptr));
  r.emplace_back("SetDirectoryDlgString", _KVXConfig_SetDirectoryDlgString(0x7FFFFFFF, nullptr));
  r.emplace_back("SetCustomLicense", _KVXConfig_SetCustomLicense(nullptr));
  r.emplace_back("AddLaunchCondition", _KVXConfig_AddLaunchCondition(nullptr, nullptr));
  r.emplace_back("SuppressReboot", _KVXConfig_SuppressReboot(0));
  r.emplace_back("SetReadme", _KVXConfig_SetReadme(nullptr));
  // Closing a list that was never opened returns 0. The list stays closed, so the list and product
  // queries after it end in the call-order error -31 when an instance is open.
  r.emplace_back("ProdInfoList_Close", _KVXProdInfoList_Close());
  r.emplace_back("ProdInfoList_GetCount", _KVXProdInfoList_GetCount());
  r.emplace_back("ProdInfoList_GetItemId", _KVXProdInfoList_GetItemId(-1, nullptr));
  r.emplace_back("ProdInfo_SetDistributionPath", _KVXProdInfo_SetDistributionPath(nullptr, nullptr));
  r.emplace_back("ProdInfo_GetFlavorCount", _KVXProdInfo_GetFlavorCount(nullptr));
  r.emplace_back("ProdInfo_GetInfo", _KVXProdInfo_GetInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  r.emplace_back("ProdInfo_GetOtherInfo", _KVXProdInfo_GetOtherInfo(nullptr, 1, nullptr));
  r.emplace_back("ProdInfo_GetFlavorInfo",
                 _KVXProdInfo_GetFlavorInfo(nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr));
  r.emplace_back("ProdPreview_AddProduct", _KVXProdPreview_AddProduct(nullptr, nullptr));
  r.emplace_back("ProdPreview_AddProductDone", _KVXProdPreview_AddProductDone());
  r.emplace_back("ProdPreview_ClearProductList", _KVXProdPreview_ClearProductList());
  r.emplace_back("ProdPreview_GetDependentProdCount", _KVXProdPreview_GetDependentProdCount());
  r.emplace_back("ProdPreview_GetDependentProduct", _KVXProdPreview_GetDependentProduct(-1, nullptr, nullptr));
  r.emplace_back("ProdPreview_GetMediaCost", _KVXProdPreview_GetMediaCost(nullptr));
  // Opening the build list here lets the next three calls pass the order check and reach their
  // parameter checks, which is why they are expected to give -30 and not -31.
  r.emplace_back("DistBuildList_Open", _KVXDistBuildList_Open());
  r.emplace_back("DistBuildList_AddProduct", _KVXDistBuildList_AddProduct(nullptr, nullptr));
  r.emplace_back("DistBuildList_SetProperty", _KVXDistBuildList_SetProperty(nullptr, nullptr, nullptr));
  r.emplace_back("DistBuildList_SetFeatureState", _KVXDistBuildList_SetFeatureState(nullptr, nullptr, 0));
  r.emplace_back("DistBuildList_Close", _KVXDistBuildList_Close());
  return r;
}

TEST_F(InstanceTest, EveryExportBeforeOpenFailsWithoutAnInstance) {
  ScopedDebugLog log;
  EXPECT_EQ(_KVXCommon_Close(), 0);
  // Without an instance the result is -41 whatever the arguments are, so this check precedes those
  // for order and parameters.
  for (auto& [name, result] : CallEveryExport()) EXPECT_EQ(result, -41) << name;
  EXPECT_NE(log.Content().find("Error in KVX::GetInstance - KVX static instance is not initialized!"),
            std::string::npos);
  EXPECT_EQ(_KVXCommon_Close(), 0);
}

TEST_F(InstanceTest, NullPointersAndBadIndexesAfterOpen) {
  ASSERT_EQ(Open(), 0);
  // -30 marks a refused parameter and -31 a call out of order. ProdInfo_GetInfo gets only null
  // pointers and still gives -31, so its order check comes first. Some odd values are accepted
  // with 0, such as build mode -7 or a null license.
  std::map<std::string, int> expected = {
      {"Abort", 0},  // the abort is cleared again by the next call
      {"YWGetProgress", 0},
      {"SetCProgressCallback", 0},
      {"GetNextLogMessage", 0},
      {"SetDebugLogFileName", -30},
      {"EnableDebugLog", 0},
      {"GenerateGUID", 0},
      {"IncrementProductVersionStr", -33},
      {"SetDeveloperLanguage", -30},
      {"SetDistributionLanguage", -30},
      {"SetBuildDir", -30},
      {"SetBuildMode", 0},
      {"SetDirectoryDlgInfo", -30},
      {"SetDirectoryDlgString", -30},
      {"SetCustomLicense", 0},
      {"AddLaunchCondition", -30},
      {"SuppressReboot", 0},
      {"SetReadme", 0},
      {"ProdInfoList_Close", 0},
      {"ProdInfoList_GetCount", -31},
      {"ProdInfoList_GetItemId", -31},
      {"ProdInfo_SetDistributionPath", -31},
      {"ProdInfo_GetFlavorCount", -31},
      {"ProdInfo_GetInfo", -31},
      {"ProdInfo_GetOtherInfo", -31},
      {"ProdInfo_GetFlavorInfo", -31},
      {"ProdPreview_AddProduct", -30},
      {"ProdPreview_AddProductDone", 0},
      {"ProdPreview_ClearProductList", 0},
      {"ProdPreview_GetDependentProdCount", -31},
      {"ProdPreview_GetDependentProduct", -31},
      {"ProdPreview_GetMediaCost", -31},
      {"DistBuildList_Open", 0},
      {"DistBuildList_AddProduct", -30},
      {"DistBuildList_SetProperty", -30},
      {"DistBuildList_SetFeatureState", -30},
      {"DistBuildList_Close", 0},
  };
  // Indexing the map creates a 0 for a name it does not hold, so an export added to
  // CallEveryExport needs its own entry in the table unless it should return 0.
  for (auto& [name, result] : CallEveryExport()) EXPECT_EQ(result, expected[name]) << name;
  DrainUserLog();
}

TEST_F(InstanceTest, AbortBeforeACallIsForgotten) {
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(_KVXCommon_Abort(), 0);
  EXPECT_TRUE(VornToolbox::IsAbortRequested());
  // The three calls of another thread leave it set.
  EXPECT_EQ(_KVXCommon_GetNextLogMessage(nullptr), 0);
  EXPECT_EQ(_KVXCommon_YWGetProgress(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(VornToolbox::IsAbortRequested());
  // An ordinary call drops the old request and still succeeds, so an abort made before it does not
  // stop it.
  EXPECT_EQ(_KVXConfig_SetBuildMode(0), 0);
  EXPECT_FALSE(VornToolbox::IsAbortRequested());
}

// Global because the callback gets no user pointer through which it could reach the test. The
// reserved field starts at -1 so that a 0 written by the callback can be told from no call.
struct ProgressSeen {
  int calls = 0, value = 0, range = 0, reserved = -1;
  std::string message;
} seen;
extern "C" void RecordProgress(int value, int range, const char* message, int reserved) {
  ++seen.calls;
  seen.value = value;
  seen.range = range;
  // A null message is stored as empty text, since building a std::string from a null pointer is
  // undefined.
  seen.message = message ? message : "";
  seen.reserved = reserved;
}

TEST_F(InstanceTest, ProgressThroughTheCallbackAndByPolling) {
  ASSERT_EQ(Open(), 0);
  // The record outlives a single test run, so it is reset before the calls are counted.
  seen = ProgressSeen{};
  ASSERT_EQ(_KVXCommon_SetCProgressCallback(RecordProgress), 0);
  VornToolbox::SetProgress(3, 7, 0, "copying");
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.value, 3);
  EXPECT_EQ(seen.range, 7);
  EXPECT_EQ(seen.message, "copying");
  EXPECT_EQ(seen.reserved, 0);
  // Starting at -1 makes sure that the expected values, the 0 in reserved above all, were really
  // written by the poll.
  int value = -1, range = -1, reserved = -1;
  VARIANT message;
  // A VARIANT on the stack holds random bytes; it needs a valid empty type before it is handed
  // over and later cleared.
  VariantInit(&message);
  EXPECT_EQ(_KVXCommon_YWGetProgress(&value, &range, &message, &reserved), 0);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(range, 7);
  EXPECT_EQ(reserved, 0);
  EXPECT_EQ(BstrText(message), "copying");
  // Frees the string that the poll placed in the variant, so its text has to be read before this.
  VariantClear(&message);
  // Without a callback progress is only polled.
  ASSERT_EQ(_KVXCommon_SetCProgressCallback(nullptr), 0);
  // The null callback detached RecordProgress, so the count stays at 1 although progress moves on.
  VornToolbox::SetProgress(4, 7, 0, "more");
  EXPECT_EQ(seen.calls, 1);
}

}  // namespace
