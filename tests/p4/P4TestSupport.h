// A depot served in process for the source-control tests: C: is a temporary
// directory; the port "perforce:1666" serves C:\server with
// //depot/app/a.txt#1 "one", #2 "two" and //depot/app/b/c.txt#1; the client
// "build" lives at C:\ws with the view //depot/app/... //build/prod/....
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "p4/kit/DepotBackend.h"
#include "platform/Files.h"
#include "support/TestSupport.h"
#include "toolbox/ToolboxTestSupport.h"

namespace KvxTest {

class DepotTest : public ::testing::Test {
 protected:
  DepotTest()
      : drives_("KVX_DRIVES", "C=" + (dir_ / "c") + ":fixed"), registry_("KVX_REGISTRY", dir_ / "registry.reg") {
    Win::ReloadDriveMap();
    Put("server/depot/app/a.txt#1", "one");
    Put("server/depot/app/a.txt#2", "two");
    Put("server/depot/app/b/c.txt#1", "see");
    std::filesystem::create_directories(dir_ / "c/ws");
    depot_.Serve("perforce:1666", "C:\\server");
    depot_.AddClient("build", "C:\\ws", {"//depot/app/... //build/prod/..."});
    previous_ = SetKitBackend(&depot_);
  }
  ~DepotTest() override {
    SetKitBackend(previous_);
    Win::ReloadDriveMap();
  }

  // A file below C: (host side).
  void Put(const std::string& name, const std::string& data) {
    std::filesystem::path p = dir_ / ("c/" + name);
    std::filesystem::create_directories(p.parent_path());
    WriteFile(p.string(), data);
  }
  std::string Host(const std::string& name) const { return dir_ / ("c/" + name); }

  TempDir dir_;
  ScopedEnv drives_;
  ScopedEnv registry_;
  DepotBackend depot_;
  KitBackend* previous_ = nullptr;
};

}  // namespace KvxTest
