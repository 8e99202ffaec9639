/*
 * Checks how StrictPath validates, repairs, normalises, joins, compares and splits paths, and how
 * the plain char buffer helpers behave beside it. Calls that may raise an error run inside
 * Attempt, which turns the error into an Outcome holding the code and the log, so a test can go on
 * and inspect both. A path's text is copied into a string outside the lambda, because the path
 * object is gone when Attempt returns. In the expected results -41 stands for a path that breaks a
 * rule, while -40 marks calls that cannot work, such as a null text or appending to a file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "paths_support.h"
#include "toolbox/StrictPath.h"

using namespace VornToolbox;
using KvxTest::Attempt;
using KvxTest::Outcome;
using SP = StrictPath;

namespace {

// A row with code 0 uses result and ignores message; a row with an error does the reverse and
// leaves result null.
struct Case {
  const char* text;
  uint32_t attributes;
  const char* result;   // the text held, when it passes
  int code;             // else the error
  const char* message;  // and a line of its report
};

// The held text is compared for passing rows alone, since a failing row has a null result, which
// must not reach a string comparison.
void Check(const Case& c, const Outcome& o, const std::string& held) {
  if (c.code == 0) {
    EXPECT_EQ(o.code, 0) << c.text << "\n" << o.log;
    EXPECT_EQ(held, c.result) << c.text;
  } else {
    EXPECT_EQ(o.code, c.code) << c.text;
    EXPECT_TRUE(o.Says(c.message)) << c.text << " should say " << c.message << "\n" << o.log;
  }
}

}  // namespace

TEST(StrictPath, ConstructionValidatesRepairsAndNormalizes) {
  // With ReplaceInvalidChars, a misplaced backslash or colon becomes '-' and other forbidden
  // characters become '_': "a:b" as a file name gives "a-b", and "*.txt" gives "_.txt". Without
  // the flag the same texts fail with -41. A directory gains its closing backslash by itself, but
  // a file that ends in one is refused.
  const Case cases[] = {
      {"C:\\dir", SP::KindDirectory, "C:\\dir\\", 0, ""},
      {"C:\\dir\\", SP::KindFile, nullptr, -41,
       "\n             Path has a trailing backslash but is not a directory: C:\\dir\\\r"},
      {"C:\\dir\\", SP::ReplaceInvalidChars, "C:\\dir-", 0, ""},
      {"a:\\b", 0, "a:\\b", 0, ""},
      {"a:b", 0, nullptr, -41, "Path is missing a backslash after the drive letter: a:b"},
      {"ab:c", 0, nullptr, -41, "Path has invalid character at index 2: ab:c"},
      {"a\\b", SP::KindFileName, nullptr, -41, "Path has invalid character at index 1: a\\b"},
      {"a\\b", SP::KindFileName | SP::ReplaceInvalidChars, "a-b", 0, ""},
      {"a:b", SP::KindFileName | SP::ReplaceInvalidChars, "a-b", 0, ""},
      {"1:\\x", 0, nullptr, -41, "Path has an invalid drive letter: 1:\\x"},
      {"*.txt", SP::AllowWildcards, "*.txt", 0, ""},
      {"*.txt", 0, nullptr, -41, "Invalid path - wild character at index 0 not allowed: *.txt"},
      {"*.txt", SP::ReplaceInvalidChars, "_.txt", 0, ""},
      {"a<b>c|d\"e", SP::ReplaceInvalidChars, "a_b_c_d_e", 0, ""},
      {"a\tb", 0, nullptr, -41, "Path has invalid character at index 1: a\tb"},
      {"Title [1.0]; a,b", SP::KindDirectory | SP::ReplaceInvalidChars, "Title [1.0]; a,b\\", 0, ""},
      {"\\server", 0, nullptr, -41,
       "Input path strPath has a leading backslash; leading backslashes are not supported: \\server"},
      {"\\\\server\\share", 0, "\\\\server\\share", 0, ""},
      {"C:", SP::KindDirectory, "C:\\", 0, ""},
      {"rel\\x", SP::MustBeAbsolute | SP::KindDirectory, nullptr, -41, "Invalid path - must be absolute: rel\\x"},
      {"C:\\x", SP::MustBeRelative, nullptr, -41, "Invalid path - must be relative: C:\\x"},
      {"", SP::MustBeAbsolute, "", 0, ""},
      {nullptr, 0, nullptr, -40, "Input path strPath is NULL"},
      // Normalisation.
      {".\\a\\.\\b", 0, "a\\b", 0, ""},
      {"a\\\\b", 0, "a\\b", 0, ""},
      {"a\\\\\\b", 0, "a\\b", 0, ""},
      {"a\\b\\..\\c", 0, "a\\c", 0, ""},
      {"..\\..\\a", 0, "..\\..\\a", 0, ""},
      {"..\\..\\..\\a", 0, "..\\..\\..\\a", 0, ""},
      {"a\\..\\b", 0, "b", 0, ""},
      {"a\\b\\..\\..\\..\\c", 0, "..\\c", 0, ""},
      {"C:\\a\\b\\..\\..\\c\\", SP::KindDirectory, "C:\\c\\", 0, ""},
      {"C:\\a\\..", SP::KindDirectory, "C:\\", 0, ""},
      // Never above the root.
      {"C:\\..\\x", 0, "C:\\x", 0, ""},
      {"C:\\a\\..\\..\\..\\x", 0, "C:\\x", 0, ""},
      {"\\\\srv\\share\\..\\..\\x", 0, "\\\\srv\\share\\x", 0, ""},
      {"\\\\srv\\share\\a\\..\\x", 0, "\\\\srv\\share\\x", 0, ""},
      // A depot path is kept as it is.
      {"//depot/a/../b/", SP::P4Path, "//depot/a/../b/", 0, ""},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so a row that fails cannot show the text of the row before it.
    std::string held;
    Outcome o = Attempt([&] { held = SP(c.text, c.attributes).GetText(); });
    Check(c, o, held);
  }
  // The report also has to name the function that refused the path.
  Outcome o = Attempt([] { SP("a\\b", SP::KindFileName); });
  EXPECT_TRUE(o.Says("VornToolbox: Error in VornToolbox::StrictPath::StrictPath function")) << o.log;
}

TEST(StrictPath, LengthLimits) {
  // MAX_PATH is 260 with the terminator, so 259 characters is the longest text that fits: 3 for
  // the drive and root plus 256 letters. One more is an error, or is cut off again under
  // AllowLongPath.
  std::string t259 = "C:\\" + std::string(256, 'a'), t260 = t259 + "b";
  const Case cases[] = {
      {t259.c_str(), 0, t259.c_str(), 0, ""},
      {t260.c_str(), 0, nullptr, -41, "Input path strPath is longer than MAX_PATH: C:\\aaa"},
      {t260.c_str(), SP::AllowLongPath, t259.c_str(), 0, ""},
      // No room for a directory's backslash.
      {t259.c_str(), SP::KindDirectory, nullptr, -41, "Input path strPath is longer than MAX_PATH"},
  };
  for (const Case& c : cases) {
    std::string held;
    Outcome o = Attempt([&] { held = SP(c.text, c.attributes).GetText(); });
    Check(c, o, held);
  }
  // Appending.
  std::string d258 = "C:\\" + std::string(254, 'd') + "\\";  // 258 with its backslash
  // AllowLongPath does not rescue this append. With 258 of 259 places taken, the one left cannot
  // hold both a name and the backslash of a directory.
  Outcome o = Attempt([&] {
    SP p(d258.c_str(), SP::KindDirectory | SP::AllowLongPath);
    p.Append("sub", SP::KindDirectory);
  });
  EXPECT_EQ(o.code, -41);
  EXPECT_TRUE(o.Says("             Path too long: current length is 258; append length is 3; MAX_PATH is 260"))
      << o.log;
  std::string d250 = "C:\\" + std::string(246, 'd') + "\\";
  std::string held;
  o = Attempt([&] {
    SP p(d250.c_str(), SP::KindDirectory);
    // The first argument gives the new bits and the second the mask of bits to change, so the
    // directory kind stays as it is.
    p.ChangeAttributes(SP::AllowLongPath, SP::AllowLongPath);
    // 250 characters plus 20 would make 270. The cut at 259 leaves room for 9, hence "twenty-ch".
    p.Append("twenty-character.txt", SP::KindFileName);
    held = p.GetText();
    // The result takes its kind from the appended part: a file name added to a directory makes a
    // file path.
    EXPECT_EQ(p.GetAttributes() & SP::KindMask, SP::KindFile);
  });
  EXPECT_EQ(o.code, 0) << o.log;
  EXPECT_EQ(held, d250 + "twenty-ch");
  EXPECT_EQ(held.size(), 259u);
  // The same append without AllowLongPath is an error instead of a cut.
  o = Attempt([&] { SP(d250.c_str(), SP::KindDirectory).Append("twenty-character.txt", SP::KindFileName); });
  EXPECT_EQ(o.code, -41);
  EXPECT_TRUE(o.Says("VornToolbox: Error in VornToolbox::StrictPath::Append function")) << o.log;
  EXPECT_TRUE(o.Says("             Cannot append " + d250 + " with twenty-character.txt")) << o.log;
}

TEST(StrictPath, AppendAndJoin) {
  std::string held;
  uint32_t kind = 99;
  // If the append raises an error, held and kind keep the values of the call before, so they are
  // checked after successful calls only.
  auto append = [&](const char* base, uint32_t baseAttrs, const char* text, uint32_t attrs) {
    return Attempt([&] {
      SP p(base, baseAttrs);
      p.Append(text, attrs);
      held = p.GetText();
      kind = p.GetAttributes() & SP::KindMask;
    });
  };
  // The joined text is normalised as a whole, so a step up in the appended part cancels the last
  // directory of the base: C:\a\b\..\x becomes C:\a\x.
  EXPECT_EQ(append("C:\\a\\b\\", SP::KindDirectory, "..\\x", SP::KindFileName).code, 0);
  EXPECT_EQ(held, "C:\\a\\x");
  EXPECT_EQ(kind, SP::KindFile);
  // Steps above the drive root are dropped, so C:\..\..\x ends as C:\x.
  EXPECT_EQ(append("C:\\", SP::KindDirectory, "..\\..\\x", SP::KindDirectory).code, 0);
  EXPECT_EQ(held, "C:\\x\\");
  EXPECT_EQ(kind, SP::KindDirectory);
  EXPECT_EQ(append("C:\\d", 0x210, "*.xml", SP::KindFileName).code, 0);
  EXPECT_EQ(held, "C:\\d\\*.xml");
  // An empty base offers nothing to cancel and no root to stop at, so the step up is kept.
  EXPECT_EQ(append("", SP::KindDirectory, "..\\x", 0).code, 0);
  EXPECT_EQ(held, "..\\x");
  // The base needs the directory kind even if its text would make sense as a directory; an
  // attribute value of 0 makes it a file.
  Outcome o = append("C:\\a.txt", 0, "b", 0);
  EXPECT_EQ(o.code, -40);
  EXPECT_TRUE(o.Says("             First path does not have directory attribute")) << o.log;
  o = append("//depot/", SP::P4Path | SP::KindDirectory, "b", 0);
  EXPECT_EQ(o.code, -40);
  EXPECT_TRUE(o.Says("             StrictPath does not support appending with/to P4 paths.")) << o.log;
  o = append("C:\\a\\", SP::KindDirectory, "\\b", 0);
  EXPECT_TRUE(o.Says("Input path pathToAppend has a leading backslash")) << o.log;

  // Joining relative steps keeps them: ..\ + ..\b.txt is ..\..\b.txt.
  o = Attempt([&] {
    SP up("..\\", SP::KindDirectory);
    SP rest("..\\b.txt", 0);
    held = (up + rest).GetText();
    SP self("C:\\a\\", SP::KindDirectory);
    // Source and target are the same object, so the append must not read the text it is just
    // writing. The old text has to appear exactly twice.
    self += self;
    EXPECT_STREQ(self.GetText(), "C:\\a\\C:\\a\\");
  });
  EXPECT_EQ(held, "..\\..\\b.txt");
  // operator+= checks the result but does not normalise it.
  o = Attempt([&] {
    SP p("C:\\a\\", SP::KindDirectory);
    SP raw(0);
    // Writing through GetBuffer without calling ReleaseBuffer leaves the text as it is, whereas
    // the constructor would have turned it into b\c. That makes the missing normalisation in
    // operator+= visible.
    std::strcpy(raw.GetBuffer(), "b\\.\\c");
    p += raw;
    held = p.GetText();
  });
  EXPECT_EQ(held, "C:\\a\\b\\.\\c");
}

TEST(StrictPath, AssignmentKeepsOptions) {
  Outcome o = Attempt([] {
    SP abs("C:\\x\\", SP::KindDirectory | SP::MustBeAbsolute);
    SP file("C:\\f.txt", 0);
    abs = file;  // the type becomes the other's; MustBeAbsolute stays
    EXPECT_STREQ(abs.GetText(), "C:\\f.txt");
    EXPECT_EQ(abs.GetAttributes(), uint32_t(SP::MustBeAbsolute));
    // The target still carries MustBeAbsolute from its construction, so assigning a relative path
    // raises the error even though the source is valid by itself.
    abs = SP("rel.txt", 0);
  });
  EXPECT_EQ(o.code, -41);
  EXPECT_TRUE(o.Says("Invalid path - must be absolute: rel.txt")) << o.log;
  EXPECT_TRUE(o.Says("VornToolbox: Error in VornToolbox::StrictPath::operator`=' function")) << o.log;
  o = Attempt([] {
    SP p("C:\\x\\", SP::KindDirectory | SP::AllowWildcards);
    // Assign replaces the text and the kind but keeps options such as AllowWildcards. KindFile
    // adds no bits, so that option is all that remains in the attributes.
    p.Assign("D:\\y", SP::KindFile);
    EXPECT_STREQ(p.GetText(), "D:\\y");
    EXPECT_EQ(p.GetAttributes(), uint32_t(SP::AllowWildcards));
    std::strcpy(p.GetBuffer(), "E:\\z\\.\\w");
    // ReleaseBuffer validates what was written into the buffer under the kind given here: E:\z\.\w
    // loses its dot step and gains the directory's backslash.
    p.ReleaseBuffer(SP::KindDirectory);
    EXPECT_STREQ(p.GetText(), "E:\\z\\w\\");
    // Changing the kind checks the text already held. It is not repaired, so the backslash left
    // from the directory makes it invalid as a file.
    p.ChangeAttributes(SP::KindFile, SP::KindMask);
  });
  EXPECT_EQ(o.code, -41);
  EXPECT_TRUE(o.Says("Path has a trailing backslash but is not a directory: E:\\z\\w\\")) << o.log;
}

TEST(StrictPath, CompareOrdersKindsThenTextsIgnoringCase) {
  Attempt([] {
    SP a("C:\\A", 0), b("c:\\a", 0), dir("A:\\", SP::KindDirectory), name("a", SP::KindFileName);
    EXPECT_EQ(a.Compare(b), 0);
    EXPECT_TRUE(a == b);
    EXPECT_LT(a.Compare(dir), 0);
    EXPECT_LT(dir.Compare(name), 0);
    EXPECT_GT(SP("//d", SP::P4Path).Compare(SP("//d", 0)), 0);
    // This holds only if case is ignored, since by byte value 'a' (0x61) comes after 'B' (0x42).
    EXPECT_TRUE(SP("C:\\a", 0) < SP("C:\\B", 0));
    EXPECT_TRUE(SP("C:\\b", 0) >= SP("C:\\A", 0));
    EXPECT_TRUE(a != dir);
  });
}

TEST(StrictPath, ParentVolumeRelativeAndExtension) {
  // Folds both outcomes into one string, the text held or a form such as "error -41", so that each
  // check below fits on one line.
  auto text = [](auto f) {
    std::string held;
    Outcome o = Attempt([&] { held = f().GetText(); });
    return o.code ? "error " + std::to_string(o.code) : held;
  };
  auto parent = [&](const char* t, uint32_t a) {
    return text([&] {
      SP p(t, a);
      p.GetParentDirectory();
      EXPECT_EQ(p.GetAttributes() & SP::KindMask, SP::KindDirectory);
      return p;
    });
  };
  EXPECT_EQ(parent("C:\\a\\b", 0), "C:\\a\\");
  EXPECT_EQ(parent("C:\\a\\b\\", SP::KindDirectory), "C:\\a\\");
  EXPECT_EQ(parent("C:\\a", 0), "C:\\");
  EXPECT_EQ(parent("C:\\", SP::KindDirectory), "");
  EXPECT_EQ(parent("name", 0), "");
  Outcome o = Attempt([] { SP("//depot/x", SP::P4Path).GetParentDirectory(); });
  EXPECT_EQ(o.code, -40);
  EXPECT_TRUE(o.Says("StrictPath does not support getting parent directory of P4 paths //depot/x")) << o.log;

  auto volume = [&](const char* t) {
    return text([&] {
      SP p(t, 0);
      p.GetVolume();
      return p;
    });
  };
  EXPECT_EQ(volume("C:\\a\\b.txt"), "C:\\");
  EXPECT_EQ(volume("C:\\"), "error -41");  // a file path may not end in '\'
  EXPECT_EQ(volume("\\\\srv\\share\\x\\y"), "\\\\srv\\share\\");
  // Server and share with nothing behind them are refused, while the longer path above yields the
  // volume with its closing backslash.
  EXPECT_EQ(volume("\\\\srv\\share"), "error -40");
  o = Attempt([] { SP("rel\\x", 0).GetVolume(); });
  EXPECT_TRUE(o.Says("VornToolbox: Non-absolute path 'rel\\x' passed to VornToolbox::StrictPath::GetVolume")) << o.log;
  o = Attempt([] { SP("\\\\srv", 0).GetVolume(); });
  EXPECT_TRUE(o.Says("VornToolbox: Invalid path '\\\\srv' passed to VornToolbox::StrictPath::GetVolume")) << o.log;

  auto relative = [&](const char* t, uint32_t a, const char* base) {
    return text([&] {
      SP out(0);
      SP(t, a).GetRelativePath(SP(base, SP::KindDirectory), out);
      return out;
    });
  };
  // The common part is C:\a\, and each directory of the base beyond it costs one step up: one for
  // x here, two for x\y in the next check.
  EXPECT_EQ(relative("C:\\a\\b\\c.txt", 0, "C:\\a\\x\\"), "..\\b\\c.txt");
  EXPECT_EQ(relative("C:\\a\\b.txt", 0, "C:\\a\\x\\y\\"), "..\\..\\b.txt");
  EXPECT_EQ(relative("C:\\A\\b.txt", 0, "c:\\a\\"), "b.txt");
  // No relative path leads to another drive, so the result is empty. The same goes for a path
  // equal to the base or above it, as the next two checks show.
  EXPECT_EQ(relative("C:\\a\\b\\c.txt", 0, "D:\\x\\"), "");
  EXPECT_EQ(relative("C:\\a\\", SP::KindDirectory, "C:\\a\\"), "");
  EXPECT_EQ(relative("C:\\a\\", SP::KindDirectory, "C:\\a\\b\\"), "");
  EXPECT_EQ(relative("C:\\src\\p\\", SP::KindDirectory | SP::MustBeAbsolute, "C:\\src\\"), "p\\");

  auto extension = [&](const char* t, const char* ext) {
    return text([&] {
      SP p(t, 0);
      p.ChangeFileExtension(ext);
      return p;
    });
  };
  EXPECT_EQ(extension("D:\\setup.exe", ".ini"), "D:\\setup.ini");
  EXPECT_EQ(extension("D:\\readme", ".ini"), "D:\\readme.ini");
  // The dot in the directory name does not count as the start of an extension, and an extension
  // given without a dot gets one.
  EXPECT_EQ(extension("D:\\v1.2\\readme", "ini"), "D:\\v1.2\\readme.ini");
  // The path is 257 characters long. Replacing ".t" with ".long" makes it 260, one more than fits.
  EXPECT_EQ(extension(("C:\\" + std::string(252, 'x') + ".t").c_str(), "long"), "error -41");
  o = Attempt([] { SP("D:\\dir", SP::KindDirectory).ChangeFileExtension("ini"); });
  EXPECT_EQ(o.code, -40);
  EXPECT_TRUE(o.Says("             Cannot change extension of directory: D:\\dir\\")) << o.log;
}

TEST(PathText, Helpers) {
  struct {
    const char* in;
    const char* lastComponentRemoved;
    const char* slashAppended;
    const char* slashRemoved;
  } cases[] = {
      {"C:\\a\\b\\", "C:\\a\\", "C:\\a\\b\\", "C:\\a\\b"},
      {"C:\\a\\b", "C:\\a\\", "C:\\a\\b\\", "C:\\a\\b"},
      {"C:\\a", "C:\\", "C:\\a\\", "C:\\a"},
      {"C:\\", "", "C:\\", "C:"},
      {"name", "", "name\\", "name"},
  };
  for (auto& c : cases) {
    char buf[300];
    // The helpers change the buffer in place, so it is filled again before each one.
    std::strcpy(buf, c.in);
    RemoveLastComponent(buf);
    EXPECT_STREQ(buf, c.lastComponentRemoved) << c.in;
    std::strcpy(buf, c.in);
    AppendLastSlash(buf);
    EXPECT_STREQ(buf, c.slashAppended) << c.in;
    std::strcpy(buf, c.in);
    RemoveLastSlash(buf);
    EXPECT_STREQ(buf, c.slashRemoved) << c.in;
  }
  Outcome o = Attempt([] { AppendLastSlash(nullptr); });
  EXPECT_EQ(o.code, -40);
  EXPECT_TRUE(o.Says("VornToolbox: Passed NULL string to VornToolbox::AppendLastSlash")) << o.log;
  o = Attempt([] { RemoveLastSlash(nullptr); });
  EXPECT_TRUE(o.Says("VornToolbox: Passed NULL string to VornToolbox::RemoveLastSlash")) << o.log;

  // Type 0 marks characters a path cannot hold, 4 the wildcards and 8 the colon and both slashes.
  // Letters and the dot have 3, while blank, comma and semicolon have 1, so the two groups share
  // the lowest bit.
  struct {
    char c;
    uint32_t type;
  } types[] = {{'a', 3}, {'\x01', 0}, {'"', 0}, {'<', 0}, {'>', 0},  {'|', 0}, {' ', 1}, {',', 1},
               {';', 1}, {'*', 4},    {'?', 4}, {':', 8}, {'\\', 8}, {'/', 8}, {'.', 3}, {'\xe9', 3}};
  for (auto& t : types) {
    // The function takes a pointer to text, not a single char, so the character gets a terminator.
    char s[2] = {t.c, 0};
    EXPECT_EQ(GetPathCharType(s), t.type) << int(t.c);
  }
}
