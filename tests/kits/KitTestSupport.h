// Helpers of the kit tests: a scratch drive T: with a template copy made by
// the shipped templates, source files, and read-back of rows.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/msi_support.h"

namespace KitTest {

// Bytes that do not compress, the same for the same size and seed.
inline std::string Noise(size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  return out;
}

class Scratch : public MsiTest::Scratch {
 protected:
  // A copy of the shipped template of a language, as T:\<name>.
  void MakeTemplate(const std::string& name, int language = 1033) {
    char shipped[32];
    std::snprintf(shipped, sizeof shipped, "RIZerurodi%04d.msi", language);
    std::string out =
        KvxTest::RunCommand("cp '" KVX_BUILD_DIR "/data/" + std::string(shipped) + "' '" + HostPath(name) + "'");
    ASSERT_EQ(out, "");
  }
  void MakeFile(const std::string& name, const std::string& data) {
    KvxTest::RunCommand("mkdir -p \"$(dirname '" + HostPath(name) + "')\"");
    KvxTest::WriteFile(HostPath(name), data);
  }
  // Rows of a query on a database of T: (read-only), fields joined by "|".
  std::vector<std::string> Rows(const std::string& name, const std::string& sql) {
    MsiTest::Handle db;
    if (Win::MsiOpenDatabaseA(WinPath(name).c_str(), Win::MSIDBOPEN_READONLY, &db)) return {"<open failed>"};
    return MsiTest::Rows(db, sql);
  }
  std::string Row(const std::string& name, const std::string& sql) {
    std::vector<std::string> rows = Rows(name, sql);
    return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
  }
};

}  // namespace KitTest
