// Functions bound at run time, and the walk over the loaded modules.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/Modules.h"
#include "toolbox/DynamicLibrary.h"
#include "toolbox/Errors.h"
#include "toolbox/StrictPath.h"
#include "toolbox/ToolboxTestSupport.h"

using namespace VornToolbox;
using KvxTest::DrainUserLog;
using KvxTest::Guarded;

namespace {

TEST(DynamicLibrary, MissingFunctionIsLoggedOnce) {
  KvxTest::ScopedDebugLog log;
  // The name is given without its suffix. The lookup adds the A of the ANSI variant, so the log
  // names PathIsUNCA.
  DynamicLibraryFunctionA<void (*)()> missing(&Shlwapi(), "PathIsUNC");
  EXPECT_FALSE(missing.IsLoaded());
  EXPECT_FALSE(missing.IsLoaded());
  std::string content = log.Content();
  std::string line = "VornToolbox: Dynamic library function PathIsUNCA was not loaded from library shlwapi.dll.\r\n";
  // The whole log is compared, so a second line from the second IsLoaded would fail here.
  EXPECT_EQ(content, line);
  // Asking whether the function is there is harmless, but asking for its address raises an error
  // when it is missing.
  EXPECT_EQ(Guarded([&] { missing.GetAddress(); }), WindowsSdkError);
  DynamicLibraryFunctionA<void (*)()> present(&Kernel32(), "GetModuleHandleEx");
  EXPECT_TRUE(present.IsLoaded());
  // The error raised above left messages in the queue shared by the process, and later tests
  // should not find them.
  DrainUserLog();
}

TEST(DynamicLibrary, UnknownLibraryFails) {
  DynamicLibrary lib("no-such-library-kvx.dll");
  EXPECT_EQ(Guarded([&] { lib.Load(nullptr); }), InternalError);
  DrainUserLog();
}

// C linkage keeps the name unmangled, so the walk can look it up by this exact text.
extern "C" __attribute__((visibility("default"))) int KvxTestExportedMarker() { return 1; }

TEST(LoadedModules, VisitsEachExportingModuleOnceInOrder) {
  LoadedModules modules;
  std::vector<Win::HMODULE> seen;
  // Each call goes on from the module found last, and GetHandle returns the one just found.
  while (modules.FindNextExporting("ZQ_VornToolbox_VornOutput_GetSharedGlobalData"))
    seen.push_back(modules.GetHandle());
  // This test binary first, then the distribution builder that the engine
  // links; each once.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], GetOwnModuleHandle());
  char name[VornToolbox::MaxPath] = "";
  Win::GetModuleFileNameA(seen[1], name, sizeof name);
  EXPECT_NE(std::string(name).find("libVornBuilder.so"), std::string::npos) << name;
  // A new object starts again at the beginning. The second call finds nothing because no other
  // module has the marker.
  LoadedModules again;
  EXPECT_TRUE(again.FindNextExporting("KvxTestExportedMarker"));
  EXPECT_FALSE(again.FindNextExporting("KvxTestExportedMarker"));
  std::set<Win::HMODULE> all;
  EnumerateLoadedModules(all);
  EXPECT_TRUE(all.count(GetOwnModuleHandle()));
  EXPECT_GT(all.size(), 2u);
}

}  // namespace
