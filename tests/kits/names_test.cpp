// Names the kits write: identifiers, relative folder paths and the 8.3
// short names paired with long names, unique per folder.
#include <gtest/gtest.h>

#include "kits/common/Names.h"

namespace {

// Checks the naming rules on plain strings, without a database. A ShortNameSet remembers what it
// was given and what it handed out, so the cases in its test depend on their order, whereas the
// path and identifier checks stand alone.
TEST(KitNames, ShortNamesAreUniquePerFolder) {
  Kits::ShortNameSet folder;
  folder.Reserve("PROGRA~1|Program Data");
  struct Case {
    const char* longName;
    const char* fileName;
  } cases[] = {
      {"readme.txt", "readme.txt"},
      {"README.TXT", "README~1.TXT|README.TXT"},  // the same short name ignoring case
      {"Program Data", "PROGRA~2|Program Data"},  // ~1 is taken by a folder
      {"Long Plugin Name.dll", "LONGPL~1.DLL|Long Plugin Name.dll"},
      {"Long Plugin Name 2.dll", "LONGPL~2.DLL|Long Plugin Name 2.dll"},
      {"archive.tar.gz", "ARCHIV~1.GZ|archive.tar.gz"},
      {"x.html", "X~1.HTM|x.html"},
      {"...", "_~1|..."},
  };
  for (const Case& c : cases) EXPECT_EQ(folder.Assign(c.longName), c.fileName) << c.longName;
  // These ten take the numbers 3 to 12, so the next is 13. Two digits leave room for five letters
  // of the stem, LONGP~13, within the eight allowed.
  for (unsigned i = 3; i <= 12; ++i) folder.Assign("Long Plugin Name " + std::to_string(i) + ".dll");
  EXPECT_EQ(folder.Assign("Long Plugin Name x.dll"), "LONGP~13.DLL|Long Plugin Name x.dll");
}

TEST(KitNames, PathsAndIdentifiers) {
  std::vector<std::string> parts;
  EXPECT_TRUE(Kits::SplitRelativePath("", parts));
  EXPECT_TRUE(parts.empty());
  EXPECT_TRUE(Kits::SplitRelativePath("a\\b c/d\\", parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "b c", "d"}));
  for (const char* bad : {"..", "a\\..\\b", "\\a", "a\\\\b", "C:\\a", "a*", "a.", "a ", "a\\.\\b"})
    EXPECT_FALSE(Kits::SplitRelativePath(bad, parts)) << bad;

  EXPECT_TRUE(Kits::IsIdentifier("_a.B9"));
  for (const char* bad : {"", "9a", ".a", "a-b", "a b", "a'"}) EXPECT_FALSE(Kits::IsIdentifier(bad)) << bad;
  // The letters are all valid; it is the length that fails.
  EXPECT_FALSE(Kits::IsIdentifier(std::string(73, 'a').c_str()));
  // A leading digit gets an underscore in front, other invalid characters become underscores, and
  // the second argument caps the length.
  EXPECT_EQ(Kits::MakeIdentifier("1 file-name.txt", 40), "_1_file_name.txt");
  EXPECT_EQ(Kits::MakeIdentifier(std::string(50, 'x'), 40), std::string(40, 'x'));
  EXPECT_TRUE(Kits::IsStandardFolder("ProgramMenuFolder"));
  EXPECT_FALSE(Kits::IsStandardFolder("INSTALLDIR"));
}

}  // namespace
