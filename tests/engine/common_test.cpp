// The common operations: the logging override, versions, GUIDs, the user
// log and closing what was left open.
#include <regex>
#include <thread>

#include <xercesc/util/XercesVersion.hpp>

#include "platform/Handles.h"
#include "platform/Mutex.h"

#include "engine/DistKitRecorder.h"
#include "engine/EngineTestSupport.h"
#include "engine/VornBuilderRecorder.h"

using namespace KvxTest;

namespace {

// Runs the exported common operations between Open() and _KVXCommon_Close() and checks their
// return codes, the debug log and the user log. The override tests write registry.reg before they
// open the engine, because the logging settings must already be there at that point. Tests that
// look for user messages empty the queue first, so that a match can only come from the step under
// test. The closing tests also check what is left after the instance has gone.
class CommonTest : public EngineTest {};

TEST_F(CommonTest, RegistryOverridesTheDebugLog) {
  std::string logPath = dir_.Win("override.log");
  std::string escaped;
  // In a .reg file a backslash inside quotes is an escape character, so each one is doubled:
  // Z:\t\a.log is written as Z:\\t\\a.log.
  for (char c : logPath) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  WriteFile(dir_ / "registry.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\morvane\\Common\\Installer\\KVX\\Logging]\r\n"
            "\"EnableDebugLog\"=dword:00000001\r\n"
            "\"DebugLogPath\"=\"" +
                escaped +
                "\"\r\n"
                "\"Timestamp\"=dword:00000001\r\n");
  ASSERT_EQ(Open(), 0);
  EXPECT_TRUE(KVX::GetInstance().common.IsLogOverridden());
  // The setters change nothing now.
  EXPECT_EQ(_KVXCommon_SetDebugLogFileName(dir_.Win("other.log").c_str()), 0);
  // Both setters still return 0, so a caller is not told that the override has made them
  // ineffective.
  EXPECT_EQ(_KVXCommon_EnableDebugLog(0), 0);
  EXPECT_TRUE(VornToolbox::IsDebugLogOpen());
  VornToolbox::AddMessageToDebugLog("after the setters");
  EXPECT_EQ(_KVXCommon_Close(), 0);
  // The registry's Timestamp value switched this on. It is switched off only after the last
  // stamped line has been written, so that later logs start without stamps.
  VornToolbox::SetTimestampEveryLine(false);
  EXPECT_FALSE(VornToolbox::IsDebugLogOpen());
  EXPECT_FALSE(Exists(dir_ / "other.log"));
  std::string content = ReadFile(dir_ / "override.log");
  // The two \w{3} groups fit a weekday and a month such as "Tue Mar", so the check does not depend
  // on the day of the run.
  EXPECT_TRUE(std::regex_search(content, std::regex(R"(^\[BEGIN LOG OVERRIDE\]  \w{3} \w{3} )"))) << content;
  // Time stamps are turned on after the opening lines.
  EXPECT_NE(content.find("    KVX modules:"), std::string::npos);
  // Modules under their names on this host, the system's libraries with their versions.
  EXPECT_EQ(content.find(".dll"), std::string::npos) << content;
  EXPECT_TRUE(std::regex_search(content, std::regex(R"(        libKvxCommon\.so \[(MODULE NOT FOUND|[0-9.]+)\]\r\n)")));
  // The expected version comes from the header this test was compiled with, so it follows the
  // installed library.
  EXPECT_NE(content.find(std::string("        libxerces-c [") + XERCES_FULLVERSIONDOT + "]\r\n"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(content, std::regex(R"(        libmsi \[[0-9][0-9.]*\]\r\n)"))) << content;
  EXPECT_TRUE(std::regex_search(content, std::regex(R"(\[[0-9]+\.[0-9]+\] after the setters\r\n)")));
}

TEST_F(CommonTest, OverrideNeedsAnEnabledReadablePath) {
  // The first text gives a path but has the switch at 0, the second has the switch on but no path,
  // and the third holds the switch as a string instead of a dword and has no path either.
  for (const char* values : {"\"EnableDebugLog\"=dword:00000000\r\n\"DebugLogPath\"=\"Z:\\\\tmp\\\\x.log\"\r\n",
                             "\"EnableDebugLog\"=dword:00000001\r\n", "\"EnableDebugLog\"=\"1\"\r\n"}) {
    // This key is spelled with other capitals and under the older REGEDIT4 header than in the test
    // above; registry key names ignore case.
    WriteFile(
        dir_ / "registry.reg",
        std::string("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Common\\Installer\\KVX\\Logging]\r\n") +
            values);
    ASSERT_EQ(Open(), 0) << values;
    EXPECT_FALSE(KVX::GetInstance().common.IsLogOverridden()) << values;
    EXPECT_EQ(_KVXCommon_Close(), 0);
  }
}

TEST_F(CommonTest, IncrementProductVersion) {
  ASSERT_EQ(Open(), 0);
  DrainUserLog();
  // A null out or userMessage skips that check and does not assert that nothing was written. In
  // the rollover case the last field is at the 16-bit maximum, so adding one resets it to 0 and
  // carries into the middle field: 1.0.65535 becomes 1.1.0.
  struct Case {
    const char* in;
    int result;
    const char* out;
    const char* userMessage;
  } cases[] = {
      {"1.0.5", 0, "1.0.6", nullptr},
      {"1.0.65535", 0, "1.1.0", "Note: Product Version rolled over from 1.0.65535 to 1.1.0"},
      {"abc", -33, nullptr, "Bad Version string: abc"},
      {"", -33, nullptr, "Bad Version string: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // The variant owns this string, and the call puts its result into the same variant, so the
    // text must come from SysAllocString and be freed by VariantClear.
    v.bstrVal = SysAllocString(Win::ToUtf16(c.in, Win::CP_ACP).c_str());
    EXPECT_EQ(_KVXCommon_IncrementProductVersionStr(&v), c.result);
    if (c.out) {
      EXPECT_EQ(BstrText(v), c.out);
    }
    auto log = ExportedUserLog();
    if (c.userMessage) {
      EXPECT_TRUE(Contains(log, c.userMessage));
    }
    VariantClear(&v);
  }
  // Not a BSTR reads as empty text.
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = 5;
  EXPECT_EQ(_KVXCommon_IncrementProductVersionStr(&number), -33);
  DrainUserLog();
}

TEST_F(CommonTest, GuidsAndTheEmptyUserLog) {
  ASSERT_EQ(Open(), 0);
  DrainUserLog();
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  ASSERT_EQ(_KVXCommon_GenerateGUID(&a), 0);
  ASSERT_EQ(_KVXCommon_GenerateGUID(&b), 0);
  // regex_match must cover the whole text, so the braces and upper-case digits are required;
  // Windows Installer accepts GUIDs only in this form.
  std::regex form(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
  EXPECT_TRUE(std::regex_match(BstrText(a), form)) << BstrText(a);
  EXPECT_NE(BstrText(a), BstrText(b));
  VariantClear(&a);
  VariantClear(&b);
  EXPECT_EQ(_KVXCommon_GenerateGUID(nullptr), 0);

  VARIANT m;
  VariantInit(&m);
  // VariantInit already leaves VT_EMPTY. Another type is set here so that the check below proves
  // that the call itself emptied the variant.
  m.vt = VT_I4;
  EXPECT_EQ(_KVXCommon_GetNextLogMessage(&m), 0);
  EXPECT_EQ(m.vt, VT_EMPTY);
}

TEST_F(CommonTest, NextLogMessageRefusedWhileMessagesGoOut) {
  ASSERT_EQ(Open(), 0);
  auto* out = VornToolbox::GetOutput();
  out->SetLoggingMode(VornToolbox::OutputUserLogMessages);
  VARIANT m;
  VariantInit(&m);
  EXPECT_EQ(_KVXCommon_GetNextLogMessage(&m), -30);
  EXPECT_EQ(m.vt, VT_EMPTY);
  // The mode is set on the toolbox's output, so queueing is restored before the queue is drained
  // and the test ends.
  out->SetLoggingMode(VornToolbox::QueueUserLogMessages);
  DrainUserLog();
}

TEST_F(CommonTest, CloseClosesWhatIsStillOpenInOrder) {
  KitRecorder kit;
  BuilderRecorder builder;
  builder.results["WBClose"] = 0;
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(_KVXConfig_SetBuildDir(dir_.Win("out").c_str()), 0);
  ScopedDebugLog log;
  // The state bits are set by hand without opening anything, so closing has to work from these
  // flags alone.
  KVX::GetInstance().SetState(KVX::ProdInfoListOpen | KVX::DistBuildListOpen | KVX::BuildDevPartOpen |
                              KVX::BuildDistOpen);
  EXPECT_EQ(_KVXCommon_Close(), 0);
  EXPECT_FALSE(KVX::IsInitialized());
  EXPECT_FALSE(VornToolbox::IsDebugLogOpen());
  std::string content = log.Content();
  size_t a = content.find("WARNING: Function should not be called after KVXProdInfoList_Open");
  size_t b = content.find("WARNING: Function should not be called after KVXDistBuildList_Open");
  size_t c = content.find("WARNING: Function should not be called after KVXBuildDevPart_Open");
  size_t d = content.find("WARNING: Function should not be called after KVXBuildDist_Open");
  ASSERT_NE(a, std::string::npos) << content;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
  // npos is the largest size_t, so c < d would also hold if the fourth warning were missing. A
  // missing second or third one already fails a comparison above.
  EXPECT_NE(d, std::string::npos);
  // The developer part was closed through its builder: its kit was closed.
  EXPECT_TRUE(kit.Called("zmdkClose"));
  // The distribution was closed through its builder.
  EXPECT_TRUE(builder.Called("WBClose"));
}

TEST_F(CommonTest, InstallerMutexIsHeldOnceAndGivenUpWithTheInstance) {
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(Guarded([] { KVX::AcquireInstallerMutex(); }), 0);
  EXPECT_EQ(Guarded([] { KVX::AcquireInstallerMutex(); }), 0);  // already held: kept
  EXPECT_TRUE(KVX::IsInstallerMutexHeld());
  EXPECT_EQ(_KVXCommon_Close(), 0);
  EXPECT_FALSE(KVX::IsInstallerMutexHeld());
  // Free again for anyone: one release gave it up.
  Win::HANDLE h = Win::CreateMutexA(nullptr, Win::FALSE, "_ZQVornInstallerMutex");
  // A Windows mutex can be taken again by the thread that owns it, so only another thread can show
  // that it is free. Had the second acquire raised the count to 2, the single release would leave
  // it owned and this zero-length wait would time out.
  std::thread other([&] {
    EXPECT_EQ(Win::WaitForSingleObject(h, 0), Win::WAIT_OBJECT_0);
    Win::ReleaseMutex(h);
  });
  // The thread uses h by reference, so it must end before the handle is closed.
  other.join();
  Win::CloseHandle(h);
}

}  // namespace
