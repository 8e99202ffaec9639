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

}  // namespace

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
  // Tested apart from the open, so that a missing file gets its own code instead of being reported
  // as no template.
  if (Win::GetFileAttributesA(path.c_str()) == Win::INVALID_FILE_ATTRIBUTES)
    Fail(ZMDK_ERROR_FILE_NOT_FOUND, "the database %s does not exist", path.c_str());
  MsiSmartPtr<MsiDatabase> db;
  try {
    // In transact mode the changes stay out of the file until a commit, so dropping the database
    // after a failed check leaves the file as it was.
    db = MsiDatabase::Open(path.c_str(), Win::MSIDBOPEN_TRANSACT);
  } catch (const MsiInstallerError& e) {
    Fail(kNotTemplate, "%s is not an installer database (error %u)", path.c_str(), e.GetCode());
  }
  // Set before the checks, since CheckTemplate and PutProperty reach the database through these
  // members.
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
  cabinetPath_ = JoinPath(folder, cabFileName);
  folder_ = folder;
  // Comes last, after everything that can throw, so RequireOpen still refuses work after a failed
  // Open.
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
  Commit();
}

// The installer library fails the next commit after one that wrote a table
// created with stream columns in the same session, unless the table was
// read in between: each such table is read after every commit.
void Kit::Commit() {
  Db().Commit();
  for (const std::string& table : reloadAfterCommit_) {
    MsiSmartPtr<MsiView> view = Db().OpenView("SELECT * FROM `%s`", table.c_str());
    view->Execute();
    view->Fetch();
  }
}

void Kit::DiscardDatabase() {
  RemoveScratch();
  // The prepared views belong to the database, so they go before the reference to it does.
  inserter_.Clear();
  database_ = MsiSmartPtr<MsiDatabase>();
  // HandleSlot gives out the address of this member, so a reader of it sees 0 once the database is
  // gone.
  handle_ = 0;
}

int Kit::Close(ZmdkProgressCallback callback) {
  if (phase_ != Phase::Open) {
    phase_ = Phase::Fresh;
    return 0;
  }
  // Changed before the work starts: a Close that fails or is stopped still ends the session, and
  // InitLibrary has to come before the next Open.
  phase_ = Phase::Fresh;
  // Lets go of the database on each way out below: success, stop or exception. Changes not
  // committed by then are lost.
  struct Closer {
    Kit* kit;
    ~Closer() { kit->DiscardDatabase(); }
  } closer{this};

  std::vector<Win::CabinetSource> entries;
  entries.reserve(files_.size());
  // Files go into the cabinet under their keys, not their file names, because the installer looks
  // them up by File key.
  for (const AddedFile& f : files_) entries.push_back({f.source, f.key});
  bool stopped = false;
  // Once the callback has returned -1, stopped stays set and each later report also asks for a
  // stop. With no callback the cabinet runs to its end.
  auto progress = [&](uint64_t done, uint64_t total) {
    if (callback && callback(static_cast<uint32_t>(done), static_cast<uint32_t>(total), "Compressing files") == -1)
      stopped = true;
    return !stopped;
  };
  Win::DWORD r = Win::CreateCabinet(cabinetPath_, entries, progress);
  // Tested before r, so that a stop is returned as such and not thrown as a failed write, whatever
  // CreateCabinet gave back.
  if (stopped) {
    if (!r) Win::DeleteFileA(cabinetPath_.c_str());  // stopped at the last call
    return ZMDK_CLOSE_STOPPED;
  }
  if (r) Fail(r, "the cabinet %s could not be written", cabinetPath_.c_str());
  // The Media row and summary are committed only after the cabinet has been written. If one of
  // these steps fails, the cabinet is deleted so that it does not stay behind without them.
  try {
    WriteMedia();
    WriteSummary();
    Commit();
  } catch (...) {
    Win::DeleteFileA(cabinetPath_.c_str());
    throw;
  }
  return 0;
}

void Kit::WriteMedia() {
  // ASSIGN replaces a row for disk 1 that the template may already have, where a plain insert
  // would fail on the duplicate key. No "#" is put before the cabinet name; that mark would mean a
  // cabinet stored inside the database.
  Kits::WriteRow(Db(), "Media", "`DiskId`,`LastSequence`,`Cabinet`", {1, lastSequence_, cabinetName_.c_str()},
                 Win::MSIMODIFY_ASSIGN);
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
