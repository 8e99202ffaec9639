// A developer part built end to end by the plain C front end through the
// shipped library, kit and uniquifier, checked by msitools, gcab and Wine.
#include <gtest/gtest.h>

#include <algorithm>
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

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, separator)) {
    if (!item.empty() && item.back() == '\r') item.pop_back();
    out.push_back(item);
  }
  return out;
}

// A table as msiinfo exports it: the column names, then the rows.
struct Table {
  std::vector<std::string> columns;
  std::vector<Row> rows;
  int Column(const std::string& name) const {
    auto it = std::find(columns.begin(), columns.end(), name);
    return it == columns.end() ? -1 : static_cast<int>(it - columns.begin());
  }
  std::vector<std::string> Values(const std::string& column) const {
    std::vector<std::string> out;
    int c = Column(column);
    for (const Row& row : rows) out.push_back(c >= 0 && c < static_cast<int>(row.size()) ? row[c] : "");
    return out;
  }
};

Table Export(const std::string& msi, const std::string& table) {
  Table t;
  std::vector<std::string> lines = Split(RunCommand("msiinfo export '" + msi + "' " + table, false), '\n');
  if (lines.size() < 3) return t;
  t.columns = Split(lines[0], '\t');
  for (size_t i = 3; i < lines.size(); ++i)
    if (!lines[i].empty()) {
      Row row = Split(lines[i], '\t');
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
  checked = 0;
  std::vector<std::string> problems;
  std::map<std::string, Table> tables;
  for (const std::string& name : TableNames(msi)) tables[name] = Export(msi, name);
  const Table& validation = tables["_Validation"];
  for (const Row& rule : validation.rows) {
    std::string table = rule[validation.Column("Table")], column = rule[validation.Column("Column")];
    std::string keyTables = rule[validation.Column("KeyTable")], keyColumnText = rule[validation.Column("KeyColumn")];
    if (keyTables.empty() || !tables.count(table)) continue;
    int keyColumn = keyColumnText.empty() ? 1 : std::stoi(keyColumnText);
    std::set<std::string> keys;
    for (const std::string& keyTable : Split(keyTables, ';')) {
      if (!tables.count(keyTable)) continue;
      const Table& target = tables[keyTable];
      for (const Row& row : target.rows)
        if (keyColumn - 1 < static_cast<int>(row.size())) keys.insert(row[keyColumn - 1]);
    }
    for (const std::string& value : tables[table].Values(column)) {
      if (value.empty()) continue;
      ++checked;
      if (!keys.count(value)) problems.push_back(table + "." + column + " = " + value);
    }
  }
  return problems;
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
  }

  // Runs the C front end; the File keys it printed in its last round.
  std::vector<std::string> Build(int mode, int rounds = 1, int language = 1033) {
    std::string command = std::string(KVX_BUILD_DIR) + "/bin/kvx_devpart_client " + std::to_string(mode) + " '" +
                          KVX_BUILD_DIR + "/data' '" + dir_ / "build" + "' '" + dir_ / "src" + "' " +
                          std::to_string(language) + " " + std::to_string(rounds) + "; echo \"exit=$?\"";
    std::string output = RunCommand(command, false);
    EXPECT_NE(output.find("exit=0"), std::string::npos) << RunCommand(command);
    std::vector<std::string> keys;
    for (const std::string& line : Split(output, '\n'))
      if (!line.empty() && line.rfind("exit=", 0) != 0) keys.push_back(line);
    if (keys.size() > 3) keys.erase(keys.begin(), keys.end() - 3);
    return keys;
  }

  // Installs the package with Wine's msiexec in a prefix of its own.
  void Install(const std::string& msi) {
    std::string prefix = dir_ / "wine";
    std::string env = "WINEPREFIX='" + prefix + "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
    RunCommand(env + "wine msiexec /i '" + Win::HostToWindows(msi) + "' /qn /l*v '" +
               Win::HostToWindows(dir_ / "install.log") + "'");
    RunCommand(env + "wineserver -w");
  }
  std::string Prefix(const std::string& path) const { return dir_ / ("wine/" + path); }
};

TEST_F(DevPartBuild, StandAloneInstallerInstallsWithWine) {
  std::vector<std::string> keys = Build(0);
  ASSERT_EQ(keys.size(), 3u);
  const std::string folder = dir_ / "build/", msi = folder + "app.msi";
  for (const char* name : {"app.msi", "app.cab", "setup.exe", "setup.ini", "instmsiw.exe"})
    EXPECT_TRUE(Exists(folder + name)) << name;
  EXPECT_FALSE(Exists(folder + "devpart.msi"));

  std::string summary = RunCommand("msiinfo suminfo '" + msi + "'", false);
  for (const char* text : {"Title: Kvx App", "Template: Intel;1033", "Author: Maker"})
    EXPECT_NE(summary.find(text), std::string::npos) << text << "\n" << summary;
  // The caller's three files and the configuration file.
  std::vector<std::string> files = FilesBySequence(msi);
  EXPECT_EQ(files.size(), 4u);
  for (const std::string& key : keys) EXPECT_NE(std::find(files.begin(), files.end(), key), files.end()) << key;
  EXPECT_EQ(CabinetEntries(folder + "app.cab"), files);
  EXPECT_EQ(Export(msi, "Registry").rows.size(), 2u);
  EXPECT_EQ(Export(msi, "Shortcut").Values("Target"), std::vector<std::string>{"[#" + keys[0] + "]"});
  int checked = 0;
  EXPECT_EQ(DanglingReferences(msi, checked), std::vector<std::string>{});
  EXPECT_GT(checked, 20);

  std::string ini = ReadFile(folder + "setup.ini");
  EXPECT_NE(ini.find("Title=Kvx App\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Package=app.msi\r\n"), std::string::npos) << ini;

  Install(msi);
  EXPECT_EQ(ReadFile(Prefix("drive_c/Program Files (x86)/Maker/KvxApp/readme.txt")), "Read me.\r\n")
      << ReadFile(dir_ / "install.log");
  EXPECT_TRUE(Exists(Prefix("drive_c/Program Files (x86)/Maker/KvxApp/data/extra.txt")));
  std::string registry = ReadFile(Prefix("system.reg"));
  EXPECT_NE(registry.find("[Software\\\\Wow6432Node\\\\Maker\\\\KvxApp]"), std::string::npos);
  EXPECT_NE(registry.find("\"Level\"=dword:00000005"), std::string::npos);
  EXPECT_NE(RunCommand("find '" + Prefix("drive_c") + "' -iname 'KvxReadme*.lnk'", false), "");
}

// Built twice in one instance: the second part replaces the first.
TEST_F(DevPartBuild, DistributionPartIsReKeyedAndInstallsWithWine) {
  std::vector<std::string> keys = Build(1, 2);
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

  auto rekeyed = [](const std::string& key) { return key.size() > 7 && key.substr(key.size() - 7) == ".TRQ582"; };
  std::vector<std::string> files = FilesBySequence(msi);
  ASSERT_EQ(files.size(), 4u);
  for (const std::string& key : files) EXPECT_TRUE(rekeyed(key)) << key;
  for (const char* table : {"Component", "Feature", "Registry", "Shortcut"})
    for (const Row& row : Export(msi, table).rows) EXPECT_TRUE(rekeyed(row[0])) << table << " " << row[0];
  std::vector<std::string> directories = Export(msi, "Directory").Values("Directory");
  EXPECT_NE(std::find(directories.begin(), directories.end(), "INSTALLDIR.TRQ582"), directories.end());
  EXPECT_EQ(CabinetEntries(folder + "app.cab"), files);
  int checked = 0;
  EXPECT_EQ(DanglingReferences(msi, checked), std::vector<std::string>{});
  EXPECT_GT(checked, 20);

  Install(msi);
  EXPECT_EQ(ReadFile(Prefix("drive_c/Program Files (x86)/Maker/KvxApp/readme.txt")), "Read me.\r\n")
      << ReadFile(dir_ / "install.log");
}

}  // namespace
