// Each kit library defines exactly the functions its header declares, and
// the output object's finder.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "support/TestSupport.h"

namespace {

// Compares two sets of names for each library: one picked out of the header by its export macro,
// the other listed by nm from the dynamic symbols. Because the sets must be equal, a function left
// out and a helper exported by accident both fail.
std::set<std::string> Declared(const std::string& header, const std::string& macro) {
  std::string text = KvxTest::ReadFile(std::string(KVX_SOURCE_DIR) + "/" + header);
  // The captured word is the one directly before the first parenthesis, so return types and
  // pointers are passed over.
  std::regex declaration("^" + macro + "\\s+[^(]*?\\b(\\w+)\\(", std::regex::multiline);
  std::set<std::string> names{"ZQ_VornToolbox_VornOutput_GetSharedGlobalData"};
  for (std::sregex_iterator m(text.begin(), text.end(), declaration), end; m != end; ++m) names.insert((*m)[1]);
  return names;
}

std::set<std::string> Defined(const std::string& library) {
  std::istringstream lines(
      KvxTest::RunCommand("nm -D --defined-only '" KVX_BUILD_DIR "/lib/" + library + "' | awk '{print $3}'", false));
  std::set<std::string> names;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.insert(line);
  return names;
}

TEST(KitExports, EachLibraryDefinesExactlyItsHeader) {
  struct Case {
    const char* library;
    const char* header;
    const char* macro;
  } cases[] = {
      {"libRoVavOvovOdi.so", "kits/distkit/RoVavOvovOdi.h", "ZMDK_API"},
      {"libZOZevadevi.so", "kits/uniquifier/ZOZevadevi.h", "ZU_API"},
  };
  for (const Case& c : cases) {
    std::set<std::string> declared = Declared(c.header, c.macro);
    // A pattern that matched nothing would leave just the finder's name in the set, so a minimum
    // size is checked too.
    EXPECT_GT(declared.size(), 6u) << c.header;
    EXPECT_EQ(Defined(c.library), declared) << c.library;
  }
}

}  // namespace
