// A developer part built end to end by the plain C front end through the
// shipped library, kit and uniquifier, checked by msitools, gcab and Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "deffile/ProductInfo.h"
#include "engine/EngineTestSupport.h"
#include "platform/Files.h"
#include "support/TestSupport.h"
#include "toolbox/XmlFile.h"

using namespace KvxTest;

namespace {

using Row = std::vector<std::string>;

// An empty item between two separators is kept, but getline yields nothing after a final
// separator, so "a\tb\t" split at tabs gives two items, not three, and an empty text gives none.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, separator)) {
    // Tools that end lines in CR LF leave the CR on the last item, where it would spoil an exact
    // comparison.
    if (!item.empty() && item.back() == '\r') item.pop_back();
    out.push_back(item);
  }
  return out;
}

// A table as msiinfo exports it: the column names, then the rows.
struct Table {
  std::vector<std::string> columns;
  std::vector<Row> rows;
  // Returns the zero-based index, or -1 for an unknown name, which a caller must test for before
  // it indexes a row.
  int Column(const std::string& name) const {
    auto it = std::find(columns.begin(), columns.end(), name);
    return it == columns.end() ? -1 : static_cast<int>(it - columns.begin());
  }
  std::vector<std::string> Values(const std::string& column) const {
    std::vector<std::string> out;
    int c = Column(column);
    // An unknown column yields one empty string per row, so the result keeps the row count and a
    // comparison fails instead of reading out of range.
    for (const Row& row : rows) out.push_back(c >= 0 && c < static_cast<int>(row.size()) ? row[c] : "");
    return out;
  }
};

// Runs msiinfo and parses its text. A failed export or an absent table gives a Table without
// columns or rows, which the other helpers take as nothing found.
Table Export(const std::string& msi, const std::string& table) {
  Table t;
  std::vector<std::string> lines = Split(RunCommand("msiinfo export '" + msi + "' " + table, false), '\n');
  // The export format opens with three header lines: column names, column types, then the table
  // name with its keys. Data therefore starts at index 3.
  if (lines.size() < 3) return t;
  t.columns = Split(lines[0], '\t');
  for (size_t i = 3; i < lines.size(); ++i)
    if (!lines[i].empty()) {
      Row row = Split(lines[i], '\t');
      // Split drops an empty last cell, so a row whose final column is null comes back short.
      // Padding it to the column count lets the helpers index it by column position without a
      // check of their own.
      row.resize(t.columns.size());
      t.rows.push_back(row);
    }
  return t;
}

std::vector<std::string> TableNames(const std::string& msi) {
  std::vector<std::string> out;
  for (const std::string& name : Split(RunCommand("msiinfo tables '" + msi + "'", false), '\n'))
    if (!name.empty()) out.push_back(name);
  return out;
}

// File keys in Sequence order.
std::vector<std::string> FilesBySequence(const std::string& msi) {
  Table files = Export(msi, "File");
  int key = files.Column("File"), sequence = files.Column("Sequence");
  std::vector<Row> rows = files.rows;
  // Sequence is exported as text, so it is compared as a number: as strings, "10" would sort
  // before "9". std::stoi throws on an empty cell, so each File row must have a Sequence.
  std::sort(rows.begin(), rows.end(),
            [&](const Row& a, const Row& b) { return std::stoi(a[sequence]) < std::stoi(b[sequence]); });
  std::vector<std::string> out;
  for (const Row& row : rows) out.push_back(row[key]);
  return out;
}

// The entry names of a cabinet, in their order.
std::vector<std::string> CabinetEntries(const std::string& cab) {
  std::vector<std::string> out;
  for (const std::string& line : Split(RunCommand("gcab -l '" + cab + "'", false), '\n'))
    if (!line.empty()) out.push_back(line.substr(0, line.find(' ')));
  return out;
}

// Every value of a column that _Validation gives a key table names a row of
// that table (or of one of the tables listed). `checked` counts the values.
std::vector<std::string> DanglingReferences(const std::string& msi, int& checked) {
  // The count lets a caller prove that something was compared: with no _Validation rows the
  // problem list would be empty too.
  checked = 0;
  std::vector<std::string> problems;
  std::map<std::string, Table> tables;
  for (const std::string& name : TableNames(msi)) tables[name] = Export(msi, name);
  // This reference stays valid while the loops below look up other tables, because std::map never
  // moves its elements. If the database lacks _Validation, operator[] adds an empty table and the
  // loop does nothing.
  const Table& validation = tables["_Validation"];
  for (const Row& rule : validation.rows) {
    std::string table = rule[validation.Column("Table")], column = rule[validation.Column("Column")];
    std::string keyTables = rule[validation.Column("KeyTable")], keyColumnText = rule[validation.Column("KeyColumn")];
    // _Validation may describe tables that this database doesn't have. They are tested with count,
    // since operator[] would insert them.
    if (keyTables.empty() || !tables.count(table)) continue;
    // KeyColumn counts from 1, and an empty one is taken as the first column. The index below is
    // therefore keyColumn - 1, so 1 reads row[0].
    int keyColumn = keyColumnText.empty() ? 1 : std::stoi(keyColumnText);
    std::set<std::string> keys;
    for (const std::string& keyTable : Split(keyTables, ';')) {
      // A listed key table that is absent adds no keys. If none of them exists, the set stays
      // empty and every non-empty value of the column is reported.
      if (!tables.count(keyTable)) continue;
      const Table& target = tables[keyTable];
      for (const Row& row : target.rows)
        if (keyColumn - 1 < static_cast<int>(row.size())) keys.insert(row[keyColumn - 1]);
    }
    for (const std::string& value : tables[table].Values(column)) {
      // An empty cell is a null reference, which points at nothing and so can't dangle.
      if (value.empty()) continue;
      ++checked;
      if (!keys.count(value)) problems.push_back(table + "." + column + " = " + value);
    }
  }
  return problems;
}

// Merge module keys have the form Name.GUID with underscores in the GUID, so these two strings are
// the suffixes of the merged rows' keys.
const std::string UtilitiesGuid = "5A1C7E93_2B4D_4F68_9D03_7E8B1A2C4F56";
const std::string ModuleGuid = "9B3D5F71_6A2C_4E84_B1F0_3C7D9E5A2B68";
const std::string TestModule = std::string(KVX_BUILD_DIR) + "/testdata/KvxTestModule.msm";
const std::string WineCmd = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/cmd.exe";
// True only when neither launch property is set, that is, when the package is installed directly.
// The expected sequence conditions are put together from this text and the next, so the spelling
// and the parentheses added around them matter.
const std::string Launched = "NOT ZQVORNLAUNCHED AND NOT ZQVORNUNINSTLAUNCHED";
// The ~= operator compares without regard to case. The condition is false while the whole product
// is being removed.
const std::string AfterInstall = " AND NOT REMOVE~=\"ALL\"";

bool Has(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// A field of the row whose keyColumn holds key ("" when there is none).
std::string Cell(const Table& table, const std::string& keyColumn, const std::string& key, const std::string& column) {
  // The first matching row wins. An unknown column also gives "", so the result doesn't tell a
  // missing row from an empty cell.
  int k = table.Column(keyColumn), c = table.Column(column);
  for (const Row& row : table.rows)
    if (k >= 0 && c >= 0 && row[k] == key) return row[c];
  return "";
}

// The InstallExecuteSequence condition of each custom action of a type.
std::set<std::string> ProgramConditions(const std::string& msi, int type) {
  // The whole Type value must match, option bits included: asking for 34 doesn't return an action
  // of type 98 (34 | 0x40). Equal conditions merge in the set, and an action that isn't sequenced
  // adds "", which makes a comparison with real conditions fail.
  Table actions = Export(msi, "CustomAction"), sequence = Export(msi, "InstallExecuteSequence");
  std::set<std::string> out;
  for (const Row& action : actions.rows)
    if (std::stoi(action[actions.Column("Type")]) == type)
      out.insert(Cell(sequence, "Action", action[actions.Column("Action")], "Condition"));
  return out;
}

// The merged modules' rows: both signatures, their components, each component
// a FeatureComponents row; tail is what the uniquifier appended.
void ExpectMergedModules(const std::string& msi, const std::string& tail) {
  std::vector<std::string> signatures = Export(msi, "ModuleSignature").Values("ModuleID");
  // Sets are compared because the order in which the modules were merged doesn't matter here.
  EXPECT_EQ(std::set<std::string>(signatures.begin(), signatures.end()),
            (std::set<std::string>{"ZQVornUtils." + UtilitiesGuid + tail, "KvxTestMod." + ModuleGuid + tail}));
  Table moduleComponents = Export(msi, "ModuleComponents");
  std::vector<std::string> components = moduleComponents.Values("Component");
  EXPECT_EQ(std::set<std::string>(components.begin(), components.end()),
            (std::set<std::string>{"VornUtilsVersion." + UtilitiesGuid + tail, "PartA." + ModuleGuid + tail,
                                   "PartB." + ModuleGuid + tail}));
  EXPECT_EQ(Cell(moduleComponents, "Component", "PartB." + ModuleGuid + tail, "ModuleID"),
            "KvxTestMod." + ModuleGuid + tail);
  Table featureComponents = Export(msi, "FeatureComponents");
  std::vector<std::string> features = Export(msi, "Feature").Values("Feature");
  for (const std::string& component : components) {
    // A component without a FeatureComponents row yields "" from Cell, which is no feature's name,
    // so the check fails for it as well.
    EXPECT_TRUE(Has(features, Cell(featureComponents, "Component_", component, "Feature_"))) << component;
  }
  // Comparing vectors demands exactly one dependency row. Its RequiredID must carry the same tail
  // as the signature it refers to, or the link between the two modules would be broken.
  EXPECT_EQ(Export(msi, "ModuleDependency").Values("RequiredID"),
            std::vector<std::string>{"ZQVornUtils." + UtilitiesGuid + tail});
  std::vector<std::string> files = FilesBySequence(msi);
  for (const std::string& key : {"VersionText." + UtilitiesGuid, "FileA." + ModuleGuid, "FileB." + ModuleGuid})
    EXPECT_TRUE(Has(files, key + tail)) << key;
}

// The engine fixture's registry, drive map and mutex folder, which the
// front end inherits.
class DevPartBuild : public EngineTest {
 protected:
  DevPartBuild() {
    WriteFile(dir_ / "src/readme.txt", "Read me.\r\n");
    WriteFile(dir_ / "src/app.dat", std::string(100000, 'x'));
    WriteFile(dir_ / "src/extra.txt", "Extra.\r\n");
    WriteFile(dir_ / "src/settings.zul", "<zul/>\r\n");
    // The two servers are only text after "MZ" and can't be executed. That is enough for building,
    // and the test that adds them installs with the launch property set, so their registration
    // actions don't run.
    WriteFile(dir_ / "src/server.dll", "MZ server");
    WriteFile(dir_ / "src/tool.exe", "MZ tool");
    // The programs really run during an installation, so a genuine Windows executable is needed.
    // If the copy fails, the file is missing and SetUp notices.
    RunCommand("cp '" + WineCmd + "' '" + dir_ / "src/cmd.exe" + "'", false);
  }
  void SetUp() override {
    // This holds for the tests that never install too, because the client adds cmd.exe to every
    // part and would fail without it.
    if (!Exists(dir_ / "src/cmd.exe")) GTEST_SKIP() << "wine64 is not installed";
  }

  // Runs the C front end with the test module, in the distribution language
  // and the ANSI code page given; the File keys it printed for the first
  // three files of its last round.
  std::vector<std::string> Build(int mode, int rounds, bool servers, int language = 1033, int ansiCodePage = 1252,
                                 const std::string& buildDir = "build") {
    // The client's stderr goes to a file, so stdout holds only the keys and the exit line that the
    // shell appends. RunCommand returns text, and that line carries the client's status.
    std::string command = "KVX_ANSI_CODEPAGE=" + std::to_string(ansiCodePage) + " " + KVX_BUILD_DIR +
                          "/bin/kvx_devpart_client " + std::to_string(mode) + " '" + KVX_BUILD_DIR + "/data' '" +
                          dir_ / buildDir + "' '" + dir_ / "src" + "' " + std::to_string(language) + " " +
                          std::to_string(rounds) + " '" + TestModule + "' " + (servers ? "1" : "0") + " 2>'" +
                          dir_ / "client.err" + "'; echo \"exit=$?\"";
    std::string output = RunCommand(command, false);
    // What the failed run itself wrote.
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output << ReadFile(dir_ / "client.err");
    std::vector<std::string> keys;
    for (const std::string& line : Split(output, '\n'))
      if (!line.empty() && line.rfind("exit=", 0) != 0) keys.push_back(line);
    // The client prints three keys a round. With two rounds there are six lines, and the first
    // three belong to the part that was replaced. After a failure fewer may remain, so callers
    // check for three.
    if (keys.size() > 3) keys.erase(keys.begin(), keys.end() - 3);
    return keys;
  }

  // Installs the package with Wine's msiexec in a prefix of its own.
  void Install(const std::string& msi, const std::string& properties = "") {
    std::string prefix = dir_ / "wine";
    // Turning off mscoree and mshtml keeps Wine from offering to install Mono and Gecko, which
    // would hold up an unattended run.
    std::string env = "WINEPREFIX='" + prefix + "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
    KvxTest::PrepareWinePrefix(prefix);
    // The exit status of msiexec isn't looked at. Callers judge the installation by the files and
    // registry it leaves, and print this log when readme.txt is wrong.
    RunCommand(env + "wine msiexec /i '" + Win::HostToWindows(msi) + "' /qn /l*v '" +
               Win::HostToWindows(dir_ / "install.log") + "' " + properties);
    // Wine writes its registry files when the server shuts down. Without this wait, a test reading
    // system.reg could see the state before the installation.
    RunCommand(env + "wineserver -w");
  }
  std::string Prefix(const std::string& path) const { return dir_ / ("wine/" + path); }
};

TEST_F(DevPartBuild, StandAloneInstallerInstallsWithWine) {
  std::vector<std::string> keys = Build(0, 1, false);
  // Fatal, since keys[0] is used further down.
  ASSERT_EQ(keys.size(), 3u);
  const std::string folder = dir_ / "build/", msi = folder + "app.msi";
  for (const char* name : {"app.msi", "app.cab", "setup.exe", "setup.ini", "instmsiw.exe"})
    EXPECT_TRUE(Exists(folder + name)) << name;
  EXPECT_FALSE(Exists(folder + "devpart.msi"));

  std::string summary = RunCommand("msiinfo suminfo '" + msi + "'", false);
  for (const char* text : {"Title: Kvx App", "Template: Intel;1033", "Author: Maker"})
    EXPECT_NE(summary.find(text), std::string::npos) << text << "\n" << summary;
  // The caller's three files, the configuration file, cmd.exe, the
  // utilities file and the module's two.
  std::vector<std::string> files = FilesBySequence(msi);
  EXPECT_EQ(files.size(), 8u);
  for (const std::string& key : keys) EXPECT_NE(std::find(files.begin(), files.end(), key), files.end()) << key;
  // Windows Installer reads a cabinet from front to back, so its entries must be named by the File
  // keys and stand in Sequence order.
  EXPECT_EQ(CabinetEntries(folder + "app.cab"), files);
  // The client's two values and the module's own "Merged" value.
  EXPECT_EQ(Export(msi, "Registry").rows.size(), 3u);
  ExpectMergedModules(msi, "");
  EXPECT_NE(ReadFile(folder + "MergeModules.map").find("KvxTestMod." + ModuleGuid + ";0;2.0.0;"), std::string::npos);
  // Both programs run after the installation, when not launched by setup.
  EXPECT_EQ(ProgramConditions(msi, 18), std::set<std::string>{"(" + Launched + ")" + AfterInstall});
  EXPECT_EQ(ProgramConditions(msi, 34), std::set<std::string>{"(" + Launched + ")" + AfterInstall});
  // The utilities folder stays in the common-files folder, which the
  // relocation leaves in place; the module's own folders moved.
  Table directories = Export(msi, "Directory");
  EXPECT_EQ(Cell(directories, "Directory", "VornUtils." + UtilitiesGuid, "Directory_Parent"), "CommonFilesFolder");
  EXPECT_EQ(Cell(directories, "Directory", "CommonFilesFolder", "Directory_Parent"), "TARGETDIR");
  EXPECT_EQ(Cell(directories, "Directory", "ModuleA." + ModuleGuid, "Directory_Parent"), "INSTALLDIR");
  // [#key] is the formatted path of an installed file, and keys[0] is readme.txt, the file the
  // client gave the shortcut.
  EXPECT_EQ(Export(msi, "Shortcut").Values("Target"), std::vector<std::string>{"[#" + keys[0] + "]"});
  int checked = 0;
  EXPECT_EQ(DanglingReferences(msi, checked), std::vector<std::string>{});
  // Keeps the check above from passing on a database where hardly anything was compared.
  EXPECT_GT(checked, 20);

  std::string ini = ReadFile(folder + "setup.ini");
  EXPECT_NE(ini.find("Title=Kvx App\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Package=app.msi\r\n"), std::string::npos) << ini;

  Install(msi);
  EXPECT_EQ(ReadFile(Prefix("drive_c/Program Files (x86)/Maker/KvxApp/readme.txt")), "Read me.\r\n")
      << ReadFile(dir_ / "install.log");
  EXPECT_TRUE(Exists(Prefix("drive_c/Program Files (x86)/Maker/KvxApp/data/extra.txt")));
  std::string registry = ReadFile(Prefix("system.reg"));
  // The key lies under Wow6432Node because the package is a 32-bit one. Wine's registry file
  // doubles each backslash and the C++ literal doubles it again, hence four here.
  EXPECT_NE(registry.find("[Software\\\\Wow6432Node\\\\Maker\\\\KvxApp]"), std::string::npos);
  EXPECT_NE(registry.find("\"Level\"=dword:00000005"), std::string::npos);
  // The Start menu's place depends on the Wine prefix, so the shortcut is searched for by name
  // under the whole drive.
  EXPECT_NE(RunCommand("find '" + Prefix("drive_c") + "' -iname 'KvxReadme*.lnk'", false), "");
  const std::string app = Prefix("drive_c/Program Files (x86)/Maker/KvxApp/");
  // These files exist only if the two programs ran, and ran after the install folder had been
  // created.
  EXPECT_NE(ReadFile(app + "ran.txt").find("ok"), std::string::npos);
  EXPECT_NE(ReadFile(app + "ran2.txt").find("ok"), std::string::npos);
  EXPECT_EQ(ReadFile(app + "Module A/module_a.txt"), "Module file A.\r\n");
  EXPECT_EQ(ReadFile(app + "Module A/Module B/module_b.txt"), "Module file B.\r\n");
  EXPECT_NE(ReadFile(Prefix("drive_c/Program Files (x86)/Common Files/VornUtils/ZQVornUtils.txt")).find("KvxCommon 1."),
            std::string::npos);
  size_t at = registry.find("[Software\\\\Wow6432Node\\\\KvxTest\\\\Module]");
  ASSERT_NE(at, std::string::npos);
  // Searching from the key's header onward rules out a value of the same name that stands earlier
  // in the file.
  EXPECT_NE(registry.find("\"Merged\"=\"yes\"", at), std::string::npos);
}

// Built twice in one instance: the second part replaces the first.
TEST_F(DevPartBuild, DistributionPartIsReKeyedAndInstallsWithWine) {
  // Mode 1 puts the part in temp/dp below the build folder. Two rounds show that nothing of the
  // first part stays behind: the definition must still hold one part, and the file count must not
  // double.
  std::vector<std::string> keys = Build(1, 2, true);
  ASSERT_EQ(keys.size(), 3u);
  const std::string folder = dir_ / "build/temp/dp/", msi = folder + "app.msi";
  for (const char* name : {"app.msi", "app.cab", "DevPartDef.xml"}) EXPECT_TRUE(Exists(folder + name)) << name;
  for (const char* name : {"devpart.msi", "setup.ini", "setup.exe"}) EXPECT_FALSE(Exists(folder + name)) << name;

  KVX::ProductInfo saved;
  VornToolbox::XmlFile definition(1252);
  definition.Load(Win::HostToWindows(folder + "DevPartDef.xml").c_str(), nullptr);
  saved.ReadFromXml(definition.rootItem);
  ASSERT_EQ(saved.parts.Size(), 1);
  EXPECT_TRUE(saved.parts[0].isCore);
  ASSERT_EQ(saved.flavors.Size(), 1);
  EXPECT_EQ(saved.flavors[0].id, "_full_");

  // The suffix has 7 characters, and a key must be longer, so the bare suffix doesn't count. The
  // size test comes first because size() - 7 would wrap around on a shorter key.
  // "MainFeature.TRQ582" has 18 characters and its last 7 match.
  auto rekeyed = [](const std::string& key) { return key.size() > 7 && key.substr(key.size() - 7) == ".TRQ582"; };
  std::vector<std::string> files = FilesBySequence(msi);
  // The eight files of the stand-alone part plus server.dll and tool.exe.
  EXPECT_EQ(files.size(), 10u);
  for (const std::string& key : files) EXPECT_TRUE(rekeyed(key)) << key;
  ExpectMergedModules(msi, ".TRQ582");
  // The first column of these tables is their key.
  for (const char* table : {"Component", "Feature", "Registry", "Shortcut"})
    for (const Row& row : Export(msi, table).rows) EXPECT_TRUE(rekeyed(row[0])) << table << " " << row[0];
  std::vector<std::string> directories = Export(msi, "Directory").Values("Directory");
  EXPECT_NE(std::find(directories.begin(), directories.end(), "INSTALLDIR.TRQ582"), directories.end());
  // The cabinet's entries have to be renamed together with the File rows, or the installer
  // couldn't find them.
  EXPECT_EQ(CabinetEntries(folder + "app.cab"), files);
  int checked = 0;
  EXPECT_EQ(DanglingReferences(msi, checked), std::vector<std::string>{});
  EXPECT_GT(checked, 20);

  // The programs and servers as rows for the setup program, keys and
  // component tests re-keyed; the kit's actions test the same components.
  Table files_ = Export(msi, "File");
  // The client puts each of these files in a component of its own, so the component's name
  // identifies one file.
  auto fileOf = [&](const std::string& component) { return Cell(files_, "Component_", component + ".TRQ582", "File"); };
  const std::string dll = fileOf("ServerDll"), exe = fileOf("ServerExe"), cmd = fileOf("Runner");
  // With an empty key, the expected rows below would contain "[#]" and hide the real cause of the
  // failure.
  ASSERT_FALSE(dll.empty() || exe.empty() || cmd.empty());
  const std::string msiexec = "\"[SystemFolder]msiexec.exe\"";
  // The fields follow the column list in the loop below. In a condition, $Component = 3 means the
  // component is being installed locally. The client's own program from System64Folder belongs to
  // no component, so its condition is empty. Execute type 2 goes with the install commands and 3
  // with the unregistering ones.
  std::set<Row> expected = {
      {"[#" + cmd + "] /c echo ok> \"[INSTALLDIR.TRQ582]ran.txt\"", "($Runner.TRQ582 = 3)", "cmd.exe", "2", "0"},
      {"[System64Folder]cmd.exe /c echo ok> \"[INSTALLDIR.TRQ582]ran2.txt\"", "",
       "[System64Folder]cmd.exe /c echo ok> \"[INSTALLDIR.TRQ582]ran2.txt\"", "2", "0"},
      {msiexec + " /y \"[#" + dll + "]\"", "($ServerDll.TRQ582 = 3)", msiexec + " /y \"[#" + dll + "]\"", "2", "0"},
      {msiexec + " /z \"[#" + dll + "]\"", "($ServerDll.TRQ582 = 3)", msiexec + " /z \"[#" + dll + "]\"", "3", "0"},
      {"[#" + exe + "] /RegServer", "($ServerExe.TRQ582 = 3)", "tool.exe", "2", "0"},
      {"[#" + exe + "] /UnregServer", "($ServerExe.TRQ582 = 3)", "tool.exe", "3", "0"},
  };
  Table execute = Export(msi, "ZQCustomExecute");
  std::set<Row> rows;
  for (const Row& row : execute.rows) {
    // rfind with position 0 tests for a prefix. Only the prefix is fixed here.
    EXPECT_EQ(row[execute.Column("ZQExecutable")].rfind("ZQKVXStdEndExec", 0), 0u) << row[0];
    Row fields;
    for (const char* column : {"CmdLineFormatted", "Condition", "Name", "CustomExecuteType", "Attributes"})
      fields.push_back(row[execute.Column(column)]);
    // A set makes the comparison independent of the order in which the rows were written.
    rows.insert(fields);
  }
  EXPECT_EQ(rows, expected);
  // The component test is joined with the launch condition, and the sequence condition wraps the
  // result once more in parentheses. State 3 is a local installation, state 2 a removal.
  const std::string installed = "(($ServerDll.TRQ582 = 3)) AND (" + Launched + ")";
  const std::string removed = "(($ServerDll.TRQ582 = 2)) AND (" + Launched + ")";
  // Bit 0x40 makes the installer go on when the action fails, and 1024 defers it into the
  // installation script. The registering action thus has type 98 and the unregistering one 1122.
  // The client's plain programs don't carry 0x40, so their conditions stay out of these sets.
  EXPECT_EQ(ProgramConditions(msi, 34 | 0x40), std::set<std::string>{"(" + installed + ")" + AfterInstall});
  EXPECT_EQ(ProgramConditions(msi, 34 | 0x40 | 1024), std::set<std::string>{"(" + removed + ") AND REMOVE~=\"ALL\""});
  // Types 18 | 0x40 = 82 and 1106 are the .exe server's. Unlike the .dll server's, their
  // conditions contain no component test.
  EXPECT_EQ(ProgramConditions(msi, 18 | 0x40), std::set<std::string>{"(" + Launched + ")" + AfterInstall});
  EXPECT_EQ(ProgramConditions(msi, 18 | 0x40 | 1024), std::set<std::string>{"(" + Launched + ") AND REMOVE~=\"ALL\""});

  // As the setup program would launch it: the programs are its to run.
  Install(msi, "ZQVORNLAUNCHED=1");
  const std::string app = Prefix("drive_c/Program Files (x86)/Maker/KvxApp/");
  EXPECT_EQ(ReadFile(app + "readme.txt"), "Read me.\r\n") << ReadFile(dir_ / "install.log");
  EXPECT_EQ(ReadFile(app + "Module A/Module B/module_b.txt"), "Module file B.\r\n");
  EXPECT_FALSE(Exists(app + "ran.txt"));
}

// Each template language in both modes: the database keeps the template's
// code page and texts, and the main feature's title is the language's
// resource in the ANSI code page of the build (characters the database's
// code page lacks stored as '?').
TEST_F(DevPartBuild, EachTemplateLanguageBuildsInBothModes) {
  struct Case {
    int language, ansiCodePage, databaseCodePage;
    const char* featureTitle;  // as msiinfo writes it (UTF-8)
  };
  const Case cases[] = {
      {1031, 1252, 1252, "Kvx App-Dateien"},
      {1033, 1252, 1252, "Kvx App Files"},
      {1036, 1252, 1252, "Fichiers de Kvx App"},
      {1041, 1252, 932, "Kvx App ????"},
      {1041, 932, 932, "Kvx App \u30d5\u30a1\u30a4\u30eb"},
      {1042, 1252, 949, "Kvx App ??"},
      {1042, 949, 949, "Kvx App \ud30c\uc77c"},
      {9, 1252, 1252, "Kvx App Files"},
  };
  for (const Case& c : cases) {
    const std::string language = std::to_string(c.language);
    char shipped[32];
    // The language is padded to four digits, so 9 names RIZerurodi0009.msi and 1033 names
    // RIZerurodi1033.msi.
    std::snprintf(shipped, sizeof shipped, "RIZerurodi%04d.msi", c.language);
    const std::string temp = std::string(KVX_BUILD_DIR) + "/data/" + shipped;
    // Read from the shipped template before building, so that the built database can be compared
    // with its source and no expected text has to be written here.
    const std::string bytes = Cell(Export(temp, "UIText"), "Key", "bytes", "Text");
    for (int mode : {0, 1}) {
      SCOPED_TRACE(language + " in code page " + std::to_string(c.ansiCodePage) + ", mode " + std::to_string(mode));
      // All cases share one fixture folder, so the name must differ for each build. The language
      // alone wouldn't do, as 1041 and 1042 occur twice: "build-1041-932-1" and
      // "build-1041-1252-1" are separate folders.
      const std::string build = "build-" + language + "-" + std::to_string(c.ansiCodePage) + "-" + std::to_string(mode);
      // Not fatal, so that one failing language doesn't keep the remaining ones from being built.
      EXPECT_EQ(Build(mode, 1, false, c.language, c.ansiCodePage, build).size(), 3u);
      const std::string msi = dir_ / (build + (mode ? "/temp/dp/app.msi" : "/app.msi"));
      const std::string tail = mode ? ".TRQ582" : "";
      EXPECT_NE(RunCommand("msiinfo suminfo '" + msi + "'", false).find("Template: Intel;" + language),
                std::string::npos);
      // The export of _ForceCodepage gives the database's code page as a number, a tab and the
      // table name, so a line such as "932\t_ForceCodepage" is looked for.
      EXPECT_NE(RunCommand("msiinfo export '" + msi + "' _ForceCodepage", false)
                    .find(std::to_string(c.databaseCodePage) + "\t_ForceCodepage"),
                std::string::npos);
      EXPECT_EQ(Cell(Export(msi, "Feature"), "Feature", "MainFeature" + tail, "Title"), c.featureTitle);
      EXPECT_EQ(Cell(Export(msi, "UIText"), "Key", "bytes", "Text"), bytes);
      ExpectMergedModules(msi, tail);
      const std::string dump = dir_ / (build + "-dump");
      // msidump needs an existing target folder. Its own output is discarded, so only the status
      // line is searched.
      EXPECT_NE(RunCommand("mkdir -p '" + dump + "' && msidump -t -d '" + dump + "' '" + msi +
                               "' >/dev/null; echo \"exit=$?\"",
                           false)
                    .find("exit=0"),
                std::string::npos);
      EXPECT_NE(ReadFile(dump + "/File.idt").find("readme.txt"), std::string::npos);
    }
  }
}

// A Japanese part built on a Japanese system installs.
TEST_F(DevPartBuild, JapanesePartInstallsWithWine) {
  // Fatal, because without a package there is nothing to install. The ANSI code page 932 matches
  // the Japanese template's database code page.
  ASSERT_EQ(Build(0, 1, false, 1041, 932).size(), 3u);
  Install(dir_ / "build/app.msi");
  const std::string app = Prefix("drive_c/Program Files (x86)/Maker/KvxApp/");
  EXPECT_EQ(ReadFile(app + "readme.txt"), "Read me.\r\n") << ReadFile(dir_ / "install.log");
  EXPECT_EQ(ReadFile(app + "Module A/Module B/module_b.txt"), "Module file B.\r\n");
}

}  // namespace
