// Host paths of exports in both encodings a front end may use: the host's
// UTF-8 and the process ANSI code page. Each case names one file by its
// UTF-8 (host) name and by its ANSI name.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/Files.h"

namespace KvxTest {

struct HostName {
  const char* utf8;
  const char* ansi;
};

// Each name is created in a temporary folder under its UTF-8 name; both forms
// of its host path give the same Windows path, in the ANSI code page, and
// that path reaches the file.
inline void ExpectBothEncodingsNameTheFile(const HostName& name) {
  char folder[] = "/tmp/kvx-argpath-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string base = folder;
  const std::string host = base + "/" + name.utf8;
  std::ofstream(host) << "x";
  const std::string windows = Win::HostToWindows(base) + "\\" + name.ansi;
  EXPECT_EQ(Win::ArgumentPath(host.c_str()), windows) << name.utf8;
  EXPECT_EQ(Win::ArgumentPath((base + "/" + name.ansi).c_str()), windows) << name.ansi;
  EXPECT_NE(Win::GetFileAttributesA(windows.c_str()), Win::INVALID_FILE_ATTRIBUTES) << windows;
  unlink(host.c_str());
  rmdir(folder);
}

}  // namespace KvxTest
