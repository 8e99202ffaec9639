// The kit's lifecycle: init, open (template check, fresh ProductCode),
// commit and close (cabinet, Media row, summary information).
#include "kits/distkit/DistKit.h"

#include <ctime>

#include "kits/common/KitCall.h"
#include "kits/common/Rows.h"
#include "msidb/InstallerError.h"
#include "msidb/MsiTableInformation.h"
#include "platform/Cabinet.h"
#include "platform/Files.h"
#include "platform/Handles.h"

namespace DistKit {

using Kits::Fail;

namespace {

constexpr uint32_t kNotTemplate = ZMDK_ERROR_NOT_A_TEMPLATE;
const char* const kTemplateTables[] = {"Property",          "Directory", "Component", "File",     "Feature",
                                       "FeatureComponents", "Media",     "Registry",  "Shortcut", "Upgrade"};

void RequireFileName(const char* name, const char* what) {
  if (!name || !Kits::IsNameComponent(name)) Fail(ZMDK_ERROR_BAD_ARGUMENT, "the %s name is not a file name", what);
}

// Now as a FILETIME: 100-nanosecond intervals since 1601.
Win::FILETIME Now() {
  // time() counts seconds from 1970, so the seconds between 1601 and 1970 are added before scaling
  // to 100-nanosecond units. Unix time 0 gives 116444736000000000.
  uint64_t t = (static_cast<uint64_t>(std::time(nullptr)) + 11644473600ull) * 10000000ull;
  return Win::FILETIME{static_cast<Win::DWORD>(t), static_cast<Win::DWORD>(t >> 32)};
}

uint32_t CodePageOfLanguage(int language) {
  switch (language) {
    case 1041: return 932;
    case 1042: return 949;
    default: return 1252;
  }
}

uint64_t cabinetLimit = Win::CABINET_MAX_BYTES;

uint64_t SourceSize(const std::string& path) {
  Win::HANDLE file =
      Win::CreateFileA(path.c_str(), Win::GENERIC_READ, Win::FILE_SHARE_READ, nullptr, Win::OPEN_EXISTING, 0, nullptr);
  if (file == Win::INVALID_HANDLE_VALUE) return 0;  // the cabinet writer reports it
  Win::LONGLONG size = 0;
  if (!Win::GetFileSizeEx(file, &size)) size = 0;
  Win::CloseHandle(file);
  return static_cast<uint64_t>(size);
}

}  // namespace

void SetCabinetLimit(uint64_t bytes) {
  if (bytes > Win::CABINET_MAX_BYTES) Fail(ZMDK_ERROR_BAD_ARGUMENT, "a cabinet holds at most 2 GiB");
  cabinetLimit = bytes ? bytes : Win::CABINET_MAX_BYTES;
}

std::string CabinetName(const std::string& first, size_t number) {
  if (number <= 1) return first;
  size_t dot = first.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = first.size();
  return first.substr(0, dot) + std::to_string(number) + first.substr(dot);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // An empty folder gives the bare name, and "C:\" gets no second backslash.
  if (dir.empty() || dir.back() == '\\') return dir + name;
  return dir + "\\" + name;
}

Kit& Kit::Get() {
  static Kit kit;
  return kit;
}

void Kit::RequireOpen() const {
  if (phase_ != Phase::Open) Fail(ZMDK_ERROR_CALL_ORDER, "no database is open (call zmdkOpen first)");
}

void Kit::InitLibrary(int inDistribution) {
  // Refused while a database is open, because the reset below would drop it along with its
  // uncommitted changes.
  if (phase_ == Phase::Open) Fail(ZMDK_ERROR_CALL_ORDER, "a database is still open (call zmdkClose first)");
  *this = Kit();
  inDistribution_ = inDistribution ? 1 : 0;
  phase_ = Phase::Initialized;
}

void Kit::SetPathToMergeModDll(const char* path) {
  if (phase_ == Phase::Fresh) Fail(ZMDK_ERROR_CALL_ORDER, "call zmdkInitLibrary first");
  if (!path || !*path) Fail(ZMDK_ERROR_BAD_ARGUMENT, "no path given");
  mergeModDll_ = Win::ArgumentPath(path);
}

void Kit::Open(const char* dir, const char* msiFileName, const char* cabFileName) {
  if (phase_ != Phase::Initialized)
    Fail(ZMDK_ERROR_CALL_ORDER, phase_ == Phase::Open ? "a database is already open" : "call zmdkInitLibrary first");
  if (!dir || !*dir) Fail(ZMDK_ERROR_BAD_ARGUMENT, "no folder given");
  RequireFileName(msiFileName, "database");
  RequireFileName(cabFileName, "cabinet");
  std::string folder = Win::ArgumentPath(dir);
  std::string path = JoinPath(folder, msiFileName);
  if (Win::GetFileAttributesA(path.c_str()) == Win::INVALID_FILE_ATTRIBUTES)
    Fail(ZMDK_ERROR_FILE_NOT_FOUND, "the database %s does not exist", path.c_str());
  MsiSmartPtr<MsiDatabase> db;
  try {
    db = MsiDatabase::Open(path.c_str(), Win::MSIDBOPEN_TRANSACT);
  } catch (const MsiInstallerError& e) {
    Fail(kNotTemplate, "%s is not an installer database (error %u)", path.c_str(), e.GetCode());
  }
  database_ = db;
  handle_ = db->GetHandle();
  try {
    CheckTemplate();
    OmegaString productCode;
    FormatNewGuid(productCode);
    PutProperty("ProductCode", productCode.CStr());
  } catch (...) {
    DiscardDatabase();
    throw;
  }
  cabinetName_ = cabFileName;
  databaseName_ = msiFileName;
  folder_ = folder;
  phase_ = Phase::Open;
}

void Kit::CheckTemplate() {
  for (const char* table : kTemplateTables)
    if (!Db().TableExists(table)) Fail(kNotTemplate, "the template has no table %s", table);
  for (const char* dir : {"TARGETDIR", "INSTALLDIR"}) {
    bool found = false;
    Kits::QueryText(Db(), {dir}, "SELECT `Directory` FROM `Directory` WHERE `Directory`=?", &found);
    if (!found) Fail(kNotTemplate, "the template has no directory %s", dir);
  }
  bool found = false;
  Kits::QueryText(Db(), {"MainFeature"}, "SELECT `Feature` FROM `Feature` WHERE `Feature`=?", &found);
  if (!found) Fail(kNotTemplate, "the template has no feature MainFeature");
  LoadDirectories();
  MsiSmartPtr<MsiView> view = Db().OpenView("SELECT `Sequence` FROM `File`");
  view->Execute();
  // Finds the highest file number. A template that passes has none above 0, so lastSequence_ is 0
  // when the first file is added.
  while (MsiSmartPtr<MsiRecord> row = view->Fetch())
    if (row->GetInteger(1) > lastSequence_) lastSequence_ = row->GetInteger(1);
  if (lastSequence_ > 0) Fail(kNotTemplate, "the template already holds files");
}

void Kit::CommitChanges() {
  RequireOpen();
  if (Kits::WriteBulkTables(Db(), BulkTables()))
    ReadStreamTables();
  else
    Commit();
}

void Kit::WriteKeptRows() {
  if (phase_ != Phase::Open) return;
  if (Kits::WriteBulkTables(Db(), BulkTables())) ReadStreamTables();
}

// The installer library fails the next commit after one that wrote a table
// created with stream columns in the same session, unless the table was
// read in between: each such table is read after every commit.
void Kit::Commit() {
  Db().Commit();
  ReadStreamTables();
}

void Kit::ReadStreamTables() {
  for (const std::string& table : reloadAfterCommit_) {
    MsiSmartPtr<MsiView> view = Db().OpenView("SELECT * FROM `%s`", table.c_str());
    view->Execute();
    view->Fetch();
  }
}

void Kit::DiscardDatabase() {
  RemoveScratch();
  for (Kits::BulkTable* t : BulkTables()) t->Clear();
  database_ = MsiSmartPtr<MsiDatabase>();
  handle_ = 0;
}

int Kit::Close(ZmdkProgressCallback callback) {
  if (phase_ != Phase::Open) {
    phase_ = Phase::Fresh;
    return 0;
  }
  phase_ = Phase::Fresh;
  cabinetNames_.clear();
  struct Closer {
    Kit* kit;
    ~Closer() { kit->DiscardDatabase(); }
  } closer{this};

  CabinetPlan plan = PlanCabinets();
  bool stopped = false;
  WriteCabinets(plan, callback, stopped);
  if (stopped) return ZMDK_CLOSE_STOPPED;
  try {
    // The rows first: the Media rows name the cabinets of a whole part.
    if (Kits::WriteBulkTables(Db(), BulkTables())) ReadStreamTables();
    WriteMedia(plan);
    WriteSummary();
    Commit();
  } catch (...) {
    RemoveCabinets(plan.ends.size());
    throw;
  }
  for (size_t n = 1; n <= plan.ends.size(); ++n) cabinetNames_ += CabinetName(cabinetName_, n) + '\0';
  return 0;
}

// Files in File Sequence order (file i has sequence i + 1), a new cabinet
// where the next file would pass the limit or the count; at least one.
Kit::CabinetPlan Kit::PlanCabinets() const {
  if (static_cast<size_t>(lastSequence_) != files_.size())
    Fail(ZMDK_ERROR_ROW_REFUSED, "the File table's sequences do not match the kit's files");
  CabinetPlan plan;
  uint64_t bytes = 0;
  size_t count = 0;
  for (size_t i = 0; i < files_.size(); ++i) {
    uint64_t size = SourceSize(files_[i].source);
    if (count && (bytes + size > cabinetLimit || count == Win::CABINET_MAX_FILES)) {
      plan.ends.push_back(i);
      plan.bytes.push_back(bytes);
      bytes = 0;
      count = 0;
    }
    bytes += size;
    ++count;
  }
  plan.ends.push_back(files_.size());
  plan.bytes.push_back(bytes);
  for (size_t n = 1; n <= plan.ends.size(); ++n)
    if (Kits::FoldCase(CabinetName(cabinetName_, n)) == Kits::FoldCase(databaseName_))
      Fail(ZMDK_ERROR_BAD_ARGUMENT, "the cabinet %s would replace the database", databaseName_.c_str());
  return plan;
}

// Each cabinet in turn; a failed or stopped one removes those before it.
void Kit::WriteCabinets(const CabinetPlan& plan, ZmdkProgressCallback callback, bool& stopped) {
  uint64_t before = 0;
  uint64_t all = 0;
  for (uint64_t b : plan.bytes) all += b;
  // The callback counts in 32 bits: past 4 GiB, in units of 2^shift bytes.
  unsigned shift = 0;
  while ((all >> shift) > UINT32_MAX) ++shift;
  auto progress = [&](uint64_t done, uint64_t) {
    uint32_t value = static_cast<uint32_t>((before + done) >> shift);
    if (callback && callback(value, static_cast<uint32_t>(all >> shift), "Compressing files") == -1) stopped = true;
    return !stopped;
  };
  size_t first = 0;
  for (size_t n = 0; n < plan.ends.size(); ++n) {
    std::vector<Win::CabinetSource> entries;
    entries.reserve(plan.ends[n] - first);
    for (size_t i = first; i < plan.ends[n]; ++i) entries.push_back({files_[i].source, files_[i].key});
    std::string path = JoinPath(folder_, CabinetName(cabinetName_, n + 1));
    Win::DWORD r = Win::CreateCabinet(path, entries, progress);
    if (stopped || r) {
      RemoveCabinets(r ? n : n + 1);  // a stop at the last call left this one written
      if (stopped) return;
      Fail(r, "the cabinet %s could not be written", path.c_str());
    }
    before += plan.bytes[n];
    first = plan.ends[n];
  }
}

void Kit::RemoveCabinets(size_t count) {
  for (size_t n = 1; n <= count; ++n) Win::DeleteFileA(JoinPath(folder_, CabinetName(cabinetName_, n)).c_str());
}

void Kit::WriteMedia(const CabinetPlan& plan) {
  for (size_t n = 0; n < plan.ends.size(); ++n) {
    std::string name = CabinetName(cabinetName_, n + 1);
    Kits::WriteRow(Db(), "Media", "`DiskId`,`LastSequence`,`Cabinet`",
                   {static_cast<int>(n + 1), static_cast<int>(plan.ends[n]), name.c_str()}, Win::MSIMODIFY_ASSIGN);
  }
}

void Kit::WriteSummary() {
  std::string languageText = PropertyValue("ProductLanguage");
  // Without a ProductLanguage the language is 1033, which makes the template text "Intel;1033".
  int language = languageText.empty() ? 1033 : std::atoi(languageText.c_str());
  std::string templ = "Intel;" + std::to_string(language);
  OmegaString packageCode;
  FormatNewGuid(packageCode);
  // This list, ids and summary_ share one order; a change to one of them must be made in all
  // three.
  const std::string defaults[7] = {
      "Installation Database", PropertyValue("ProductName"), PropertyValue("Manufacturer"), "Installer", "", "",
      "RoVavOvovOdi"};
  static const Win::UINT ids[7] = {Win::PID_TITLE,    Win::PID_SUBJECT,    Win::PID_AUTHOR, Win::PID_KEYWORDS,
                                   Win::PID_COMMENTS, Win::PID_LASTAUTHOR, Win::PID_APPNAME};
  Win::MSIHANDLE summary = 0;
  // Closes the plain summary handle before Fail throws. If the opening itself failed, the handle
  // is still 0 and there is nothing to close.
  auto check = [&](Win::UINT r, const char* what) {
    if (r) {
      if (summary) Win::MsiCloseHandle(summary);
      Fail(r, "the summary information could not be written (%s)", what);
    }
  };
  // The 20 is the most properties this handle may change; the calls below set at most 15, eight
  // fixed ones and seven texts.
  check(Win::MsiGetSummaryInformationA(handle_, nullptr, 20, &summary), "open");
  Win::UINT type = 0;
  int codePage = 0;
  Win::DWORD size = 0;
  // A code page already in the template is kept. If it is missing, of another type or not
  // positive, the language decides: 1041 gives 932, 1033 gives 1252.
  if (Win::MsiSummaryInfoGetPropertyA(summary, Win::PID_CODEPAGE, &type, &codePage, nullptr, nullptr, &size) ||
      type != VT_I2 || codePage <= 0)
    codePage = static_cast<int>(CodePageOfLanguage(language));
  Win::FILETIME now = Now();
  // Goes in ahead of the texts, which are stored in this code page.
  check(Win::MsiSummaryInfoSetPropertyA(summary, Win::PID_CODEPAGE, VT_I2, codePage, nullptr, nullptr), "code page");
  check(Win::MsiSummaryInfoSetPropertyA(summary, Win::PID_TEMPLATE, Win::VT_LPSTR, 0, nullptr, templ.c_str()),
        "template");
  check(Win::MsiSummaryInfoSetPropertyA(summary, Win::PID_REVNUMBER, Win::VT_LPSTR, 0, nullptr, packageCode.CStr()),
        "package code");
  check(Win::MsiSummaryInfoSetPropertyA(summary, Win::PID_PAGECOUNT, VT_I4, 200, nullptr, nullptr), "page count");
  check(Win::MsiSummaryInfoSetPropertyA(summary, Win::PID_WORDCOUNT, VT_I4, 2, nullptr, nullptr), "word count");
  check(Win::MsiSummaryInfoSetPropertyA(summary, Win::PID_SECURITY, VT_I4, 2, nullptr, nullptr), "security");
  check(Win::MsiSummaryInfoSetPropertyA(summary, Win::PID_CREATE_DTM, Win::VT_FILETIME, 0, &now, nullptr), "time");
  check(Win::MsiSummaryInfoSetPropertyA(summary, Win::PID_LASTSAVE_DTM, Win::VT_FILETIME, 0, &now, nullptr), "time");
  for (int i = 0; i < 7; ++i) {
    // A text set through the kit wins over the default. When both are empty nothing is written,
    // and the template's own value stays.
    const std::string& text = summary_[i].empty() ? defaults[i] : summary_[i];
    if (!text.empty())
      check(Win::MsiSummaryInfoSetPropertyA(summary, ids[i], Win::VT_LPSTR, 0, nullptr, text.c_str()), "texts");
  }
  // Hands the properties to the database, but they reach the file only with a commit, so Close
  // calls this function before Commit.
  check(Win::MsiSummaryInfoPersist(summary), "persist");
  Win::MsiCloseHandle(summary);
}

}  // namespace DistKit
