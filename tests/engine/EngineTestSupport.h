// A fixture for the exported functions: its own registry file, drive map and
// mutex directory, the data directories, and a clean instance around each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvxCommon.h"
#include "engine/Instance.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "support/TestSupport.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"
#include "toolbox/Strings.h"
#include "toolbox/ToolboxTestSupport.h"

namespace KvxTest {

inline std::string BstrText(const VARIANT& v) {
  if (v.vt != VT_BSTR || !v.bstrVal) return std::string();
  return Win::Utf16ToUtf8(std::u16string(v.bstrVal, SysStringLen(v.bstrVal)));
}

// Every message of the user log, read through the export as BSTR (UTF-8 here).
inline std::vector<std::string> ExportedUserLog() {
  std::vector<std::string> out;
  for (;;) {
    VARIANT v;
    VariantInit(&v);
    if (_KVXCommon_GetNextLogMessage(&v) != 0 || v.vt != VT_BSTR) break;
    out.push_back(BstrText(v));
    VariantClear(&v);
  }
  return out;
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

class EngineTest : public ::testing::Test {
 protected:
  EngineTest()
      : registry_("KVX_REGISTRY", dir_ / "registry.reg"),
        drives_("KVX_DRIVES", ""),
        mutexDir_("KVX_MUTEX_DIR", dir_.Path()) {
    Win::ReloadDriveMap();
    WriteFile(dir_ / "data/.keep", "");
    WriteFile(dir_ / "caller/.keep", "");
  }
  ~EngineTest() override {
    _KVXCommon_Close();
    VornToolbox::SetBstrCodePage(Win::CP_THREAD_ACP);
    VornToolbox::SetLanguage(9);
    DrainUserLog();
  }
  std::string DataDir() const { return dir_.Win("data"); }
  std::string CallerDir() const { return dir_.Win("caller"); }
  int Open() { return _KVXCommon_Open("1.2", DataDir().c_str(), CallerDir().c_str()); }

  TempDir dir_;
  ScopedEnv registry_;
  ScopedEnv drives_;
  ScopedEnv mutexDir_;
};

}  // namespace KvxTest
