/*
 * Looks up modules, their exported functions and their resources, and checks the error code left
 * by each kind of failure. The tests take a module handle first, from a library name or from an
 * address, and pass it on to the lookups. GetLastError is read straight after the failing call,
 * before another call can replace it.
 */
#include <gtest/gtest.h>

#include "platform/Modules.h"
#include "platform/WinError.h"
#include "resources/StringIds.h"

using namespace Win;

namespace {

// Its address matters, not its value: it lies in the test binary and so identifies that module.
int marker;

TEST(Modules, SystemLibrariesAreThisLayer) {
  HMODULE k = LoadLibraryA("KERNEL32.DLL");
  ASSERT_NE(k, nullptr);
  EXPECT_NE(GetProcAddress(k, "GetModuleHandleExA"), nullptr);
  EXPECT_NE(GetProcAddress(k, "EnumProcessModules"), nullptr);
  EXPECT_EQ(GetProcAddress(k, "PathIsUNCA"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(k));
}

TEST(Modules, OwnModuleAndItsResources) {
  HMODULE self = nullptr;
  ASSERT_TRUE(
      GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<const char*>(&marker), &self));
  EXPECT_TRUE(SnapshotModules().count(self));
  char name[4096];
  EXPECT_GT(GetModuleFileNameA(self, name, sizeof name), 0u);
  EXPECT_EQ(std::string(name).substr(0, 3), "Z:\\");
  // The test binary carries the compiled string tables.
  HRSRC r = FindResourceExA(self, RT_STRING, (StringId::ErrorReportBanner >> 4) + 1, 1033);
  ASSERT_NE(r, nullptr);
  EXPECT_GT(SizeofResource(self, r), 0u);
  // String tables come in blocks of sixteen, so id 35 would be in block (35 >> 4) + 1 = 3. Here
  // the block exists but not in language 1040; the next two lookups miss on the name and then on
  // the type.
  EXPECT_EQ(FindResourceExA(self, RT_STRING, (StringId::ErrorReportBanner >> 4) + 1, 1040), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
  EXPECT_EQ(FindResourceExA(self, RT_STRING, 4000, 1033), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceExA(self, RT_VERSION, 1, 1033), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST(Modules, UnknownLibraryFails) {
  EXPECT_EQ(LoadLibraryA("no-such-kvx-module.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
