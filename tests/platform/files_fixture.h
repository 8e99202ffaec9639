// A temporary directory with drives mapped into it:
//   C: fixed (c/), D: a CD-ROM whose host directory is missing,
//   \\srv\share remote (share/), R: a remote drive whose directory is missing.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/Files.h"
#include "platform/WinError.h"
#include "support/TestSupport.h"

class DriveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((tmp_ / "c").c_str(), 0777);
    mkdir((tmp_ / "share").c_str(), 0777);
    drives_ = std::make_unique<KvxTest::ScopedEnv>("KVX_DRIVES", "C=" + (tmp_ / "c") + ":fixed;D=" + (tmp_ / "cd") +
                                                                     ":cdrom;\\\\srv\\share=" + (tmp_ / "share") +
                                                                     ":remote;R=" + (tmp_ / "net") + ":remote");
    registry_ = std::make_unique<KvxTest::ScopedEnv>("KVX_REGISTRY", tmp_ / "registry.reg");
    Win::ReloadDriveMap();
  }
  void TearDown() override {
    drives_.reset();
    registry_.reset();
    Win::ReloadDriveMap();
  }
  // Host path below the C: drive.
  std::string C(const std::string& rel) const { return tmp_ / ("c/" + rel); }
  void Put(const std::string& rel, const std::string& data) { KvxTest::WriteFile(C(rel), data); }

  KvxTest::TempDir tmp_;
  std::unique_ptr<KvxTest::ScopedEnv> drives_, registry_;
};
