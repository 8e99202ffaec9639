// The kit's merge-module reader and merge over module files from outside:
// the input is the module itself. Whatever it holds, the queries answer or
// refuse, a signature never exceeds its buffer, a refused or failed merge
// leaves the database as it was, and a merged part closes.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "kits/distkit/RoVavOvovOdi.h"
#include "platform/Msi.h"

using namespace Win;

namespace {

// Keeps the first failure in r and closes the view before reporting it, so a statement that fails
// to open and one that fails to run end the same way.
void Exec(MSIHANDLE db, const char* sql) {
  MSIHANDLE view = 0;
  UINT r = MsiDatabaseOpenViewA(db, sql, &view);
  if (r == ERROR_SUCCESS) r = MsiViewExecute(view, 0);
  MsiCloseHandle(view);
  if (r) KvxFuzz::Fault("the target database cannot be made");
}

// The smallest database the kit takes as its template, made once.
const std::string& Template() {
  // Built on the first call only; later inputs just copy the file, which is why it is committed
  // and closed before its path is returned.
  static const std::string host = [] {
    std::string path = KvxFuzz::ScratchDir() + "/template.msi";
    MSIHANDLE db = 0;
    if (MsiOpenDatabaseA(KvxFuzz::Win(path).c_str(), MSIDBOPEN_CREATE, &db))
      KvxFuzz::Fault("the target database cannot be made");
    // Run in order: the tables come before the rows that go into them, and TARGETDIR before
    // INSTALLDIR, which names it as parent.
    const char* const statements[] = {
        "CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL LOCALIZABLE PRIMARY KEY "
        "`Property`)",
        "CREATE TABLE `Directory` (`Directory` CHAR(72) NOT NULL, `Directory_Parent` CHAR(72), `DefaultDir` "
        "CHAR(255) NOT NULL LOCALIZABLE PRIMARY KEY `Directory`)",
        "CREATE TABLE `Component` (`Component` CHAR(72) NOT NULL, `ComponentId` CHAR(38), `Directory_` CHAR(72) NOT "
        "NULL, `Attributes` SHORT NOT NULL, `Condition` CHAR(255), `KeyPath` CHAR(72) PRIMARY KEY `Component`)",
        "CREATE TABLE `File` (`File` CHAR(72) NOT NULL, `Component_` CHAR(72) NOT NULL, `FileName` CHAR(255) NOT "
        "NULL LOCALIZABLE, `FileSize` LONG NOT NULL, `Version` CHAR(72), `Language` CHAR(20), `Attributes` SHORT, "
        "`Sequence` LONG NOT NULL PRIMARY KEY `File`)",
        "CREATE TABLE `Feature` (`Feature` CHAR(38) NOT NULL, `Feature_Parent` CHAR(38), `Title` CHAR(64) "
        "LOCALIZABLE, `Description` CHAR(255) LOCALIZABLE, `Display` SHORT, `Level` SHORT NOT NULL, `Directory_` "
        "CHAR(72), `Attributes` SHORT NOT NULL PRIMARY KEY `Feature`)",
        "CREATE TABLE `FeatureComponents` (`Feature_` CHAR(38) NOT NULL, `Component_` CHAR(72) NOT NULL PRIMARY KEY "
        "`Feature_`, `Component_`)",
        "CREATE TABLE `Media` (`DiskId` SHORT NOT NULL, `LastSequence` LONG NOT NULL, `DiskPrompt` CHAR(64) "
        "LOCALIZABLE, `Cabinet` CHAR(255), `VolumeLabel` CHAR(32), `Source` CHAR(72) PRIMARY KEY `DiskId`)",
        "CREATE TABLE `Registry` (`Registry` CHAR(72) NOT NULL, `Root` SHORT NOT NULL, `Key` CHAR(255) NOT NULL "
        "LOCALIZABLE, `Name` CHAR(255) LOCALIZABLE, `Value` LONGCHAR LOCALIZABLE, `Component_` CHAR(72) NOT NULL "
        "PRIMARY KEY `Registry`)",
        "CREATE TABLE `Shortcut` (`Shortcut` CHAR(72) NOT NULL, `Directory_` CHAR(72) NOT NULL PRIMARY KEY "
        "`Shortcut`)",
        "CREATE TABLE `Upgrade` (`UpgradeCode` CHAR(38) NOT NULL, `VersionMin` CHAR(20) PRIMARY KEY `UpgradeCode`)",
        "CREATE TABLE `InstallExecuteSequence` (`Action` CHAR(72) NOT NULL, `Condition` CHAR(255), `Sequence` SHORT "
        "PRIMARY KEY `Action`)",
        "INSERT INTO `Property` (`Property`,`Value`) VALUES ('ProductLanguage','1033')",
        "INSERT INTO `Directory` (`Directory`,`DefaultDir`) VALUES ('TARGETDIR','SourceDir')",
        "INSERT INTO `Directory` (`Directory`,`Directory_Parent`,`DefaultDir`) VALUES ('INSTALLDIR','TARGETDIR','App')",
        "INSERT INTO `Feature` (`Feature`,`Level`,`Attributes`) VALUES ('MainFeature',1,0)",
        "INSERT INTO `InstallExecuteSequence` (`Action`,`Sequence`) VALUES ('InstallFiles',4000)",
        "INSERT INTO `InstallExecuteSequence` (`Action`,`Sequence`) VALUES ('InstallFinalize',6600)",
    };
    for (const char* sql : statements) Exec(db, sql);
    // Without the commit the tables and rows would be lost when the handle is closed.
    if (MsiDatabaseCommit(db)) KvxFuzz::Fault("the target database cannot be made");
    MsiCloseHandle(db);
    return path;
  }();
  return host;
}

// A field that does not come back as text within 1024 bytes, such as a stream or a long value, is
// shown by its size, as in "<2048 bytes>". Two such values of equal size therefore look the same
// in a dump.
std::string Field(MSIHANDLE record, UINT field) {
  char buffer[1024];
  DWORD size = sizeof buffer;
  UINT r = MsiRecordGetStringA(record, field, buffer, &size);
  if (r == ERROR_SUCCESS) return buffer;
  return "<" + std::to_string(MsiRecordDataSize(record, field)) + " bytes>";
}

// Every row of every table and the names of the streams, as text.
std::string Dump(const std::string& host) {
  // Opens the file anew and read-only, so a dump shows what has been committed to disk.
  MSIHANDLE db = 0;
  if (MsiOpenDatabaseA(KvxFuzz::Win(host).c_str(), MSIDBOPEN_READONLY, &db)) KvxFuzz::Fault("the part cannot be read");
  std::string out;
  // Does two jobs: appends each row to the dump and returns the first column, which lets the query
  // on _Tables both be recorded and supply the table names.
  auto rows = [&](const std::string& query) {
    MSIHANDLE view = 0, row = 0;
    if (MsiDatabaseOpenViewA(db, query.c_str(), &view) || MsiViewExecute(view, 0)) {
      MsiCloseHandle(view);
      // A failing query becomes part of the text instead of a fault. One that fails before and
      // after a merge compares equal; one that fails only afterwards shows up as a change.
      out += "<" + query + " failed>\n";
      return std::vector<std::string>{};
    }
    std::vector<std::string> first;
    while (MsiViewFetch(view, &row) == ERROR_SUCCESS) {
      first.push_back(Field(row, 1));
      for (UINT i = 1; i <= MsiRecordGetFieldCount(row); ++i) out += Field(row, i) + "\t";
      out += "\n";
      MsiCloseHandle(row);
    }
    MsiCloseHandle(view);
    return first;
  };
  // The list of names is complete, and its view closed, before the first table is queried.
  for (const std::string& table : rows("SELECT `Name` FROM `_Tables`")) rows("SELECT * FROM `" + table + "`");
  rows("SELECT `Name` FROM `_Streams`");
  MsiCloseHandle(db);
  return out;
}

// Each module is merged into a fresh copy of the template, so one input's merge cannot show up in
// the dump of the next.
void Merge(const std::string& module) {
  const std::string part = KvxFuzz::ScratchDir() + "/part.msi";
  std::filesystem::copy_file(Template(), part, std::filesystem::copy_options::overwrite_existing);
  // The result is ignored here, unlike at the end, because on the first input no part has been
  // opened yet.
  zmdkClose(nullptr);
  if (zmdkInitLibrary(0) || zmdkOpen(KvxFuzz::Win(KvxFuzz::ScratchDir()).c_str(), "part.msi", "part.cab") ||
      zmdkCommitChanges())
    KvxFuzz::Fault("the kit does not open its template");
  // Taken after the kit has opened and committed the part, so that whatever this alone changes
  // counts as the starting state and is not blamed on the module.
  std::string before = Dump(part);
  int language = 0;
  // The result is ignored: the load is tried even for a module whose language cannot be read, with
  // whatever value language then holds.
  zmdkGetMMLangID(module.c_str(), &language);
  char* why = nullptr;
  char* log = nullptr;
  int result = zmdkLoadMergeModule(module.c_str(), language, 1, &why, &log, nullptr);
  // Both texts are required whatever the result, and the next test relies on it when it reads the
  // first character of why.
  if (!why || !log) KvxFuzz::Fault("a load without its texts");
  // A refusal shows in either of two ways: a nonzero result, or a zero result with a nonempty why.
  if (result || *why) {
    // The commit comes before the dump on purpose: anything a refused merge left pending is
    // thereby written to the file, where the comparison can see it.
    if (zmdkCommitChanges()) KvxFuzz::Fault("a refused module broke the commit");
    if (Dump(part) != before) KvxFuzz::Fault("a refused module changed the database");
  }
  // Reached after accepted and refused modules alike; both must leave a part that can be closed.
  if (zmdkClose(nullptr)) KvxFuzz::Fault("the part does not close");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = KvxFuzz::Win(KvxFuzz::WriteInput("module.msm", data, size));
  int language = 0;
  zmdkGetMMLangID(path.c_str(), &language);
  char signature[64];
  // The filler makes every byte the call writes visible, including a missing terminator.
  std::memset(signature, 'x', sizeof signature);
  // On success the terminator must lie at index 0 to 49, so 49 characters are the longest
  // signature that passes; with 50 the zero would land at index 50.
  if (zmdkGetMMSignature(path.c_str(), signature) == 0 && std::memchr(signature, 0, 50) == nullptr)
    KvxFuzz::Fault("the signature overran its buffer");
  // Index 50 is the first byte beyond the allowed space. It is checked after a refusal too, since
  // a failing call may not write there either.
  if (signature[50] != 'x') KvxFuzz::Fault("the signature wrote past 50 characters");
  char* text = nullptr;
  // A null text is accepted only together with a refusal.
  if (zmdkListDirectMergeModuleDepends(path.c_str(), &text) == 0 && !text) KvxFuzz::Fault("a listing without its text");
  // Runs whatever the queries answered, so a module they refuse still reaches the merge.
  Merge(path);
  return 0;
}
