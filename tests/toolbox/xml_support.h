// Fixture of the XML tests: a drive X: over a temporary directory, an empty
// registry, and helpers to write, load and read back documents.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "toolbox/Errors.h"
#include "toolbox/ToolboxTestSupport.h"
#include "toolbox/XmlFile.h"

namespace KvxTest {

class XmlTest : public ::testing::Test {
 protected:
  XmlTest() : drives_("KVX_DRIVES", "X=" + dir_.Path() + ":fixed"), registry_("KVX_REGISTRY", dir_ / "registry.reg") {
    Win::ReloadDriveMap();
    DrainUserLog();
    VornToolbox::ClearAbort();
  }

  // The Windows form of a name in the temporary directory.
  static std::string X(const std::string& name) { return "X:\\" + name; }
  std::string Host(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& data) const { WriteFile(Host(name), data); }
  std::string Read(const std::string& name) const { return ReadFile(Host(name)); }

  // A file of the given text loaded into doc (fails the test when it raises).
  void LoadText(VornToolbox::XmlFile& doc, const std::string& text, const std::string& name = "doc.xml") {
    Write(name, text);
    ASSERT_EQ(Guarded([&] { doc.Load(X(name).c_str()); }), 0);
  }

  // A saved file as UTF-8 text, after checking its byte-order mark.
  std::string SavedText(const std::string& name) const {
    std::string bytes = Read(name);
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE"));
    std::u16string units(bytes.size() / 2 - 1, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                       static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
    return Win::Utf16ToUtf8(units);
  }

  TempDir dir_;

 private:
  // Reloads the drive map once the environment is restored.
  struct Reload {
    ~Reload() { Win::ReloadDriveMap(); }
  } reload_;
  ScopedEnv drives_;
  ScopedEnv registry_;
};

}  // namespace KvxTest
