// The library's string tables: every language serves every string, in the
// language's ANSI code page, and the build refuses tables that differ from
// the English one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "platform/CodePage.h"
#include "resources/StringIds.h"
#include "support/TestSupport.h"
#include "toolbox/DynamicLibrary.h"
#include "toolbox/Errors.h"
#include "toolbox/Strings.h"
#include "toolbox/ToolboxTestSupport.h"

using namespace VornToolbox;

namespace {

// 1033 is in the list too, so the English table goes through the same checks as the translations.
// A further language is tested once its id is added here.
const uint16_t kLanguages[] = {1031, 1033, 1036, 1041, 1042};

std::string TablePath(uint16_t language) {
  return std::string(KVX_SOURCE_DIR) + "/resources/strings-" + std::to_string(language) + ".rc";
}

// id -> UTF-8 text of a table in the source tree.
std::map<uint32_t, std::string> ReadTable(uint16_t language) {
  // Lines that are no entry, such as END, are skipped. A file that cannot be opened gives an empty
  // map, and an id given twice keeps its last text.
  std::map<uint32_t, std::string> t;
  std::ifstream in(TablePath(language));
  // Group 1 is the id. Group 2 runs greedily to the last quote of the line, so doubled quotes
  // inside the text stay in it and are halved below.
  static const std::regex entry(R"re(^\s*([0-9]+)\s+(?:[A-Za-z_][A-Za-z0-9_]*\s+)?"(.*)"\s*$)re");
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_match(line, m, entry))
      t[std::stoul(m[1])] = std::regex_replace(m[2].str(), std::regex("\"\""), "\"");
  return t;
}

std::string Load(uint32_t id, uint16_t language) {
  uint32_t size = 0;
  // Without a buffer the call reports the size, terminator included, and the second call fills a
  // buffer of that size. The resize then drops the terminator; a size of 0 gives an empty string.
  LoadStringFromResource(GetOwnModuleHandle(), id, nullptr, &size, language);
  std::string text(size, '\0');
  LoadStringFromResource(GetOwnModuleHandle(), id, text.data(), &size, language);
  text.resize(size ? size - 1 : 0);
  return text;
}

TEST(StringTables, EveryLanguageServesEveryStringInItsCodePage) {
  auto english = ReadTable(1033);
  // Stops here if the table could not be read: an empty map would leave the checks below with
  // nothing to compare.
  ASSERT_GT(english.size(), 80u);
  for (uint16_t language : kLanguages) {
    SCOPED_TRACE(language);
    auto table = ReadTable(language);
    // Equal sizes, together with finding each id in the English table, prove that both tables hold
    // the same ids.
    ASSERT_EQ(table.size(), english.size());
    Win::UINT cp = GetCodePageForLangId(language);
    for (auto& [id, utf8] : table) {
      ASSERT_TRUE(english.count(id)) << id;
      std::string text;
      ASSERT_EQ(KvxTest::Guarded([&] { text = Load(id, language); }), 0) << id;
      // The loaded bytes are in the language's code page and the source text is UTF-8, so both are
      // brought to UTF-16 before they are compared.
      EXPECT_EQ(Win::ToUtf16(text, cp), Win::Utf8ToUtf16(utf8)) << id;
    }
  }
  // Primary language ids reach the same tables.
  EXPECT_EQ(Load(StringId::ErrorReportHeader, 17), Load(StringId::ErrorReportHeader, 1041));
  // The low ten bits of a language id are its primary language: 1031 is 0x407, which gives 7, and
  // 1041 is 0x411, which gives 17.
  EXPECT_EQ(Load(StringId::ErrorReportHeader, 7), Load(StringId::ErrorReportHeader, 1031));
  KvxTest::DrainUserLog();
}

TEST(StringTables, TranslationsAreNotEnglish) {
  auto english = ReadTable(1033);
  for (uint16_t language : {1031, 1036, 1041, 1042}) {
    auto table = ReadTable(language);
    // The banner and the footer may be the same in all languages; the banner is just a row of 14
    // asterisks.
    for (auto& [id, text] : english)
      if (id != StringId::ErrorReportBanner && id != StringId::ErrorReportFooter) {
        EXPECT_NE(table[id], text) << language << " " << id;
      }
  }
}

TEST(StringTables, BuildRefusesTablesThatDifferFromEnglish) {
  KvxTest::TempDir dir;
  std::string tool = std::string(KVX_BUILD_DIR) + "/tools/kvx_rcstrings";
  auto run = [&](const std::string& table, std::string& errors) {
    // The single quotes keep a path with blanks in one piece for the shell. Messages go to a file
    // because std::system returns nothing but the status.
    std::string command = tool + " --check '" + TablePath(1033) + "' --out '" + (dir / "out.cpp") + "' '" + table +
                          "' 2>'" + (dir / "errors") + "'";
    int status = std::system(command.c_str());
    errors = KvxTest::ReadFile(dir / "errors");
    return status;
  };
  std::string errors;
  // The unchanged tables have to pass first; otherwise a refusal below would not prove that the
  // edit caused it.
  for (uint16_t language : kLanguages) EXPECT_EQ(run(TablePath(language), errors), 0) << errors;

  struct Case {
    uint16_t language;
    const char* line;         // the line of the table to replace ("" appends)
    const char* replacement;  // empty removes the line
    const char* message;
  };
  const Case cases[] = {
      {1031, "    1002 ", "", "string 1002 is missing"},
      {1031, "", "    4242 \"zusätzlich\"", "string 4242 is not in"},
      {1031, "    1101 ", "    1101 \"Pfad zu lang (%1): %2\"", "string 1101 has other inserts"},
      {1036, "    9001 ", "    9001 \"*** Erreur\"", "string 9001 has other inserts"},
      {1036, "    110 ", "    110 \"Remarque : %1 à %1\"", "string 110 has other inserts"},
      {1042, "    9001 ", "    9001 \"  *** 오류: %1\"", "string 9001 has other inserts or leading blanks"},
      {1031, "    8001 ", "    8001 \"%s Cache\"", "string 8001 has other inserts"},
      {1041, "    9200 ", "    9200 \"*** 中止〜\"", "string 9200 cannot be written in code page CP932"},
      {1031, "    8001 ", "    8001 \"Lokaler Cache 日本\"", "string 8001 cannot be written in code page CP1252"},
      {1031, "    8001 ", "    8001 LocalCache \"Lokaler Cache\"", "string 8001 has a name"},
  };
  for (auto& c : cases) {
    std::ifstream in(TablePath(c.language));
    std::string table, line;
    while (std::getline(in, line)) {
      // A match at position 0 means that the line starts with the key. The blank that ends the key
      // matters: "    110 " must not hit the line of string 1101.
      if (*c.line && line.rfind(c.line, 0) == 0) {
        if (*c.replacement) table += std::string(c.replacement) + "\n";
        continue;
      }
      // An added string has to stand inside the table, so it goes in just before END.
      if (!*c.line && line == "END") table += std::string(c.replacement) + "\n";
      table += line + "\n";
    }
    // The edited copy keeps the usual name, such as strings-1031.rc, because nothing else on the
    // command line tells the tool its language.
    std::string path = dir / ("strings-" + std::to_string(c.language) + ".rc");
    KvxTest::WriteFile(path, table);
    EXPECT_NE(run(path, errors), 0) << c.message;
    // The status alone would also accept a refusal for some other reason, so the message has to
    // match as well.
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
  }
}

// The English table names every string once; the names become the header.
TEST(StringTables, BuildRefusesUnnamedAndTwiceNamedStrings) {
  KvxTest::TempDir dir;
  std::string tool = std::string(KVX_BUILD_DIR) + "/tools/kvx_rcstrings";
  std::string english = KvxTest::ReadFile(TablePath(1033)), errors;
  auto run = [&](const std::string& table) {
    KvxTest::WriteFile(dir / "strings-1033.rc", table);
    std::string command = tool + " --header '" + (dir / "StringIds.h") + "' '" + (dir / "strings-1033.rc") + "' 2>'" +
                          (dir / "errors") + "'";
    int status = std::system(command.c_str());
    errors = KvxTest::ReadFile(dir / "errors");
    return status;
  };
  ASSERT_EQ(run(english), 0) << errors;
  EXPECT_NE(
      KvxTest::ReadFile(dir / "StringIds.h").find("  ErrorFindingFile = 1014,  // \"Error finding file \"%1\".\"\n"),
      std::string::npos);

  const struct {
    const char* from;
    const char* to;
    const char* message;
  } cases[] = {
      {"1014 ErrorFindingFile \"", "1014 \"", "string 1014 has no name"},
      {"1013 ErrorMovingFile \"", "1013 ErrorFindingFile \"", "strings 1013 and 1014 are both named ErrorFindingFile"},
  };
  for (auto& c : cases) {
    std::string table = english;
    size_t at = table.find(c.from);
    // Without this check a key that is not in the table would make replace throw, as npos lies
    // beyond the end of the text.
    ASSERT_NE(at, std::string::npos) << c.from;
    table.replace(at, std::strlen(c.from), c.to);
    EXPECT_NE(run(table), 0) << c.message;
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
  }
}

}  // namespace
