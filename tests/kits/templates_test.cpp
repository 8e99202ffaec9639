// The installer templates RIZerurodi<LANGID>.msi in the data folder: their
// tables, language and code page, texts read back by msitools, references
// that hold, and a database made from one that Wine's msiexec installs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Cabinet.h"
#include "platform/Files.h"
#include "platform/Guid.h"
#include "platform/WinError.h"
#include "support/TestSupport.h"

namespace {

// Exports each template's tables with msiinfo, parses the text into Table values and checks them
// in memory; the last test instead fills a copy with msibuild and installs it under Wine. Export
// feeds Properties and most of the checks, and the kTemplates list drives the per-language loops.
// The templates are read from the build's data folder and stay unchanged, since the installing
// test works on a copy.
std::string TemplatePath(int langid) {
  char name[32];
  std::snprintf(name, sizeof name, "RIZerurodi%04d.msi", langid);
  return std::string(KVX_BUILD_DIR) + "/data/" + name;
}

// A table as msiinfo exports it: column names, then the rows.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;

  // A missing column is recorded as a failure but still yields 0, so the caller goes on with the
  // first column instead of an index out of range.
  size_t Column(const std::string& name) const {
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
  // Collects the distinct entries of one column, for use as the set of keys that references must
  // hit.
  std::set<std::string> Values(size_t column) const {
    std::set<std::string> values;
    for (auto& r : rows) values.insert(r[column]);
    return values;
  }
};

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, sep)) parts.push_back(part);
  // getline yields nothing after a final separator, so the empty last field is added here: "a\t"
  // gives two fields. Rows often end in an empty column.
  if (!line.empty() && line.back() == sep) parts.push_back("");
  return parts;
}

// The export starts with three header lines: column names, column types, and the table name with
// its keys. Data begins at index 3. A table that could not be exported comes back without columns
// or rows.
Table Export(const std::string& msi, const std::string& table) {
  std::string text = KvxTest::RunCommand("msiinfo export '" + msi + "' '" + table + "'", false);
  std::vector<std::string> lines = Split(text, '\n');
  // The lines may end in CR LF; a CR left on would become part of the last column.
  for (auto& l : lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  Table t;
  if (lines.size() < 3) return t;
  t.columns = Split(lines[0], '\t');
  for (size_t i = 3; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    std::vector<std::string> row = Split(lines[i], '\t');
    // Gives every row as many fields as there are columns, so that callers can index without
    // checking.
    row.resize(t.columns.size());
    t.rows.push_back(row);
  }
  return t;
}

std::map<std::string, std::string> Properties(const std::string& msi) {
  std::map<std::string, std::string> props;
  for (auto& r : Export(msi, "Property").rows) props[r[0]] = r[1];
  return props;
}

// The exact set: a table too many in a template fails the comparison just like one that is
// missing.
const std::set<std::string> kTables = {"_SummaryInformation",
                                       "_ForceCodepage",
                                       "_Validation",
                                       "Property",
                                       "Directory",
                                       "Feature",
                                       "Component",
                                       "FeatureComponents",
                                       "File",
                                       "Media",
                                       "Registry",
                                       "Shortcut",
                                       "RemoveFile",
                                       "Icon",
                                       "CustomAction",
                                       "Upgrade",
                                       "InstallExecuteSequence",
                                       "InstallUISequence",
                                       "AdminExecuteSequence",
                                       "AdminUISequence",
                                       "AdvtExecuteSequence",
                                       "Dialog",
                                       "Control",
                                       "ControlEvent",
                                       "ControlCondition",
                                       "EventMapping",
                                       "TextStyle",
                                       "UIText",
                                       "ZQCustomExecute",
                                       "ZQPartDependency",
                                       "ZQDependency",
                                       "ZQPathsRequested"};

struct Template {
  int langid;
  int codepage;
  const char* uiText;  // a non-ASCII text of the welcome dialog (UTF-8)
};

const Template kTemplates[] = {
    {1031, 1252, "< &Zurück"},    {1033, 1252, "Click “Next” to continue"},
    {1036, 1252, "< &Précédent"}, {1041, 932, "< 戻る(&B)"},
    {1042, 949, "< 뒤로(&B)"},    {9, 1252, "Click “Next” to continue"},
};

// Texts are compared as UTF-8 after msiinfo has converted them from the template's code page, so a
// wrong code page shows up as a text that is not found.
TEST(Templates, LanguageCodePageTablesAndTexts) {
  for (const Template& t : kTemplates) {
    SCOPED_TRACE(t.langid);
    std::string msi = TemplatePath(t.langid);
    ASSERT_TRUE(KvxTest::Exists(msi));
    std::set<std::string> tables;
    for (auto& name : Split(KvxTest::RunCommand("msiinfo tables '" + msi + "'", false), '\n'))
      if (!name.empty()) tables.insert(name);
    EXPECT_EQ(tables, kTables);

    // The code page stands before the table's name on the third header line of this export, so the
    // raw text is searched instead of a parsed Table.
    EXPECT_NE(KvxTest::RunCommand("msiinfo export '" + msi + "' _ForceCodepage")
                  .find(std::to_string(t.codepage) + "\t_ForceCodepage"),
              std::string::npos);
    EXPECT_NE(KvxTest::RunCommand("msiinfo suminfo '" + msi + "'").find("Template: Intel;" + std::to_string(t.langid)),
              std::string::npos);
    auto props = Properties(msi);
    EXPECT_EQ(props["ProductLanguage"], std::to_string(t.langid));
    EXPECT_EQ(props["ZQVORNSELECTFEATURES"], "0");
    EXPECT_EQ(props["ErrorDialog"], "ErrorDlg");
    EXPECT_EQ(props["DefaultUIFont"], "DlgFont8");
    Win::GUID guid;
    EXPECT_TRUE(Win::GuidFromString(props["ProductCode"], guid));

    Table control = Export(msi, "Control");
    bool found = false;
    for (auto& r : control.rows)
      if (r[0] == "WelcomeDlg" && r[control.Column("Text")].find(t.uiText) != std::string::npos) found = true;
    EXPECT_TRUE(found) << t.uiText;
    Table feature = Export(msi, "Feature");
    ASSERT_EQ(feature.rows.size(), 1u);
    EXPECT_EQ(feature.rows[0][0], "MainFeature");
    // These are filled when an installer is made from the template. A leftover row would be
    // installed with every product.
    for (const char* empty : {"Component", "File", "Media", "Registry", "Shortcut", "Upgrade", "ZQCustomExecute"})
      EXPECT_TRUE(Export(msi, empty).rows.empty()) << empty;
  }
}

// _Validation describes every column of every table and nothing else, and
// every foreign key it names points at an existing row; dialogs that
// sequences and events name exist.
TEST(Templates, ValidationAndReferencesHold) {
  for (const Template& t : kTemplates) {
    SCOPED_TRACE(t.langid);
    std::string msi = TemplatePath(t.langid);
    std::map<std::string, Table> tables;
    // The two other names with an underscore are not ordinary tables with described columns, so
    // they stay out of the comparison.
    for (auto& name : kTables)
      if (name[0] != '_' || name == "_Validation") tables[name] = Export(msi, name);

    // Both sets hold pairs of table and column, one from the table headers and one from the
    // _Validation rows, so a single comparison finds gaps in either direction.
    std::set<std::pair<std::string, std::string>> described, present;
    for (auto& [name, table] : tables)
      for (auto& c : table.columns) present.insert({name, c});
    const Table& validation = tables["_Validation"];
    for (auto& r : validation.rows) described.insert({r[0], r[1]});
    // If the exports failed, both sets would be empty and equal; the minimum size rules that out.
    EXPECT_GT(present.size(), 150u);
    EXPECT_EQ(described, present);

    size_t keyTable = validation.Column("KeyTable"), keyColumn = validation.Column("KeyColumn");
    for (auto& r : validation.rows) {
      // Columns without a foreign key are skipped, and so are those whose KeyTable lists several
      // tables separated by semicolons, which would need a choice for each row.
      if (r[keyTable].empty() || r[keyTable].find(';') != std::string::npos) continue;
      const Table& from = tables[r[0]];
      const Table& to = tables[r[keyTable]];
      // KeyColumn counts from 1 while Values takes an index from 0, so column 1 becomes 0.
      std::set<std::string> keys = to.Values(std::stoul(r[keyColumn]) - 1);
      size_t col = from.Column(r[1]);
      // An empty field is a null reference and needs no target row.
      for (auto& row : from.rows)
        if (!row[col].empty()) {
          EXPECT_TRUE(keys.count(row[col])) << r[0] << "." << r[1] << " = " << row[col];
        }
    }

    std::set<std::string> dialogs = tables["Dialog"].Values(0);
    // Sequences mix dialogs with standard actions, so the rows are picked by a name that ends in
    // "Dlg".
    for (const char* seq : {"InstallUISequence", "AdminUISequence"})
      for (auto& row : tables[seq].rows)
        if (row[0].size() > 3 && row[0].compare(row[0].size() - 3, 3, "Dlg") == 0) {
          EXPECT_TRUE(dialogs.count(row[0])) << row[0];
        }
    // Column 2 holds the event and column 3 its argument, which names a dialog just for these two
    // events.
    for (auto& row : tables["ControlEvent"].rows)
      if (row[2] == "NewDialog" || row[2] == "SpawnDialog") {
        EXPECT_TRUE(dialogs.count(row[3])) << row[3];
      }
    // The ErrorDialog property names this one, so no sequence or event row would reveal its
    // absence.
    EXPECT_TRUE(dialogs.count("ErrorDlg"));
  }
}

// The Japanese template with two files (two cabinet folders, entries
// renamed after writing, a Japanese long file name) and a registry value:
// Wine's msiexec installs it.
TEST(Templates, WineInstallsADatabaseMadeFromATemplate) {
  KvxTest::TempDir dir;
  // Maps drive T: to the temporary folder. The map has to be reloaded once the variables are set,
  // before the first T: path is used.
  KvxTest::ScopedEnv drives("KVX_DRIVES", "T=" + dir.Path() + ":fixed");
  KvxTest::ScopedEnv registry("KVX_REGISTRY", dir / "registry.reg");
  Win::ReloadDriveMap();
  std::string big;
  // The multiplication wraps at 32 bits and gives scattered digits, so the data is the same on
  // every run but does not shrink to almost nothing. It stops just past 5 MiB.
  for (int i = 0; big.size() < (5u << 20); ++i) big += std::to_string(i * 2654435761u);
  KvxTest::WriteFile(dir / "big.bin", big);
  KvxTest::WriteFile(dir / "readme.txt", "読んでください\r\n");
  ASSERT_EQ(Win::CreateCabinet("T:\\app.cab", {{"T:\\big.bin", "Big"}, {"T:\\readme.txt", "Readme"}}),
            Win::ERROR_SUCCESS);
  // The installer looks up cabinet entries by the keys in the File table, so the new names must
  // equal the File values inserted below.
  ASSERT_EQ(Win::RenameCabinetEntries("T:\\app.cab", {{"Big", "Big.TRQ582"}, {"Readme", "Readme.TRQ582"}}),
            Win::ERROR_SUCCESS);

  std::string msi = dir / "app.msi";
  ASSERT_TRUE(KvxTest::Exists(TemplatePath(1041)));
  KvxTest::WriteFile(msi, KvxTest::ReadFile(TemplatePath(1041)));
  Win::GUID product, package, component;
  ASSERT_EQ(Win::CoCreateGuid(&product), 0);
  ASSERT_EQ(Win::CoCreateGuid(&package), 0);
  ASSERT_EQ(Win::CoCreateGuid(&component), 0);
  // The rows must agree with the files. The size 23 is the text in UTF-8, seven characters of
  // three bytes plus CR LF; 16384 marks a file as compressed. Sequence 1 and 2 follow the
  // cabinet's order, and LastSequence is 2. In the Registry query Key stands in backquotes because
  // it is a reserved word in the installer's SQL.
  std::string queries[] = {
      "UPDATE Property SET Value='" + Win::GuidToString(product) + "' WHERE Property='ProductCode'",
      "INSERT INTO Component (Component,ComponentId,Directory_,Attributes,KeyPath) VALUES ('Main','" +
          Win::GuidToString(component) + "','INSTALLDIR',0,'Readme.TRQ582')",
      "INSERT INTO File (File,Component_,FileName,FileSize,Attributes,Sequence) VALUES "
      "('Big.TRQ582','Main','big.bin'," +
          std::to_string(big.size()) + ",16384,1)",
      "INSERT INTO File (File,Component_,FileName,FileSize,Attributes,Sequence) VALUES "
      "('Readme.TRQ582','Main','README.TXT|説明.txt',23,16384,2)",
      "INSERT INTO FeatureComponents (Feature_,Component_) VALUES ('MainFeature','Main')",
      "INSERT INTO Registry (Registry,Root,`Key`,Name,Value,Component_) VALUES "
      "('Lang',2,'Software\\KvxTemplateTest','Language','#1041','Main')",
      "INSERT INTO Media (DiskId,LastSequence,Cabinet) VALUES (1,2,'app.cab')",
  };
  std::string command = "msibuild '" + msi + "'";
  for (auto& q : queries) {
    command += " -q \"";
    // Inside double quotes the shell still acts on backquotes, quotes and dollar signs, so these
    // are escaped. The single backslash in the registry path needs nothing, because the shell
    // keeps it before an ordinary letter.
    for (char c : q) command += (c == '`' || c == '"' || c == '$' ? "\\" : "") + std::string(1, c);
    command += "\"";
  }
  command += " -s Test KvxCommon 'Intel;1041' '" + Win::GuidToString(package) + "'";
  // The output must be exactly the result line, so anything msibuild prints to standard output
  // fails the test as well.
  ASSERT_EQ(KvxTest::RunCommand(command + "; echo rc=$?"), "rc=0\n");

  // The empty override turns off mscoree and mshtml, which keeps Wine from offering to install
  // Mono and Gecko and waiting for an answer.
  std::string env = "cd '" + dir.Path() + "' && export WINEPREFIX='" + (dir / "prefix") +
                    "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' && ";
  KvxTest::PrepareWinePrefix(dir / "prefix");
  // The wait for wineserver matters: Wine writes the registry to its files when the server ends,
  // and system.reg is read below.
  std::string out = KvxTest::RunCommand(env +
                                        "wine msiexec /i app.msi /qn /l*v log.txt >/dev/null 2>&1; echo rc=$?; "
                                        "wineserver -w");
  EXPECT_EQ(out, "rc=0\n") << KvxTest::ReadFile(dir / "log.txt");
  // An Intel package is a 32-bit one, so in a 64-bit prefix its files land under Program Files
  // (x86) and its registry key under Wow6432Node.
  std::string installed = dir / "prefix/drive_c/Program Files (x86)/Product/";
  EXPECT_EQ(KvxTest::ReadFile(installed + "big.bin"), big);
  EXPECT_EQ(KvxTest::ReadFile(installed + "説明.txt"), "読んでください\r\n");
  std::string systemReg = KvxTest::ReadFile(dir / "prefix/system.reg");
  // The .reg format doubles each backslash, and the C++ literal doubles them once more.
  EXPECT_NE(systemReg.find("[Software\\\\Wow6432Node\\\\KvxTemplateTest]"), std::string::npos);
  Win::ReloadDriveMap();
}

}  // namespace
