// Bulk rows: the database is committed, its file read into the table store,
// the rows checked and added there, and a whole new file written beside the
// old one and put in its place; libmsi then reads on from the new file.
//
// libmsi lets go of the old file before the new one takes its name: a
// database opened for direct writes or with an output file removes that file
// when libmsi frees it. Until the new file is in place the old one keeps a
// second name, from which it goes back when the new one cannot be placed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/CodePage.h"
#include "platform/CompoundFile.h"
#include "platform/DatabaseCheck.h"
#include "platform/FilesInternal.h"
#include "platform/MsiInternal.h"
#include "platform/TableStore.h"
#include "platform/WinError.h"

namespace Win {

using namespace MsiImpl;

namespace {

UINT Refuse(const Database& d, UINT code, const std::string& table, const std::string& why) {
  SetLastErrorRecord(MSIERR_UPDATE_FAILED, {ToUtf8(d.path.c_str()), table, why});
  return code;
}

// Records' texts (ANSI) as a database of the code page keeps them.
TableStore::TextConverter Converter(UINT codePage) {
  return [codePage](const std::string& text, const std::string& what, std::string& stored, std::string& why) {
    std::string utf8 = ToUtf8(text.c_str());
    if (!FitsDatabase(utf8, codePage, what, why)) return false;
    stored = StorableText(utf8, codePage);
    if (codePage != CP_UTF8 && !IsAscii(stored)) stored = FromUtf8(stored, codePage ? codePage : 1252);
    return true;
  };
}

// What refuses the tables before anything is read: names libmsi does not
// know or keeps only in memory.
UINT CheckTableNames(Database& d, const std::vector<MsiBulkTable>& tables) {
  for (auto& t : tables) {
    std::string name = ToUtf8(t.name.c_str());
    GError* err = nullptr;
    bool persistent = IsIdentifier(name) && libmsi_database_is_table_persistent(d.db, name.c_str(), &err);
    bool known = IsIdentifier(name) && !err;
    if (err) g_clear_error(&err);
    if (!known) return Refuse(d, ERROR_INVALID_TABLE, name, "no such table");
    if (!persistent) return Refuse(d, ERROR_INVALID_TABLE, name, "the table is temporary");
  }
  return ERROR_SUCCESS;
}

// Flushes a folder's entries (its new names) to the disk.
void SyncFolderOf(const std::string& host) {
  size_t slash = host.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  files::Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) fsync(fd.get());
}

// Writes the new file beside the database's, flushed and checked.
UINT WriteBeside(const Database& d, const std::string& bytes, files::TempFile& temp, std::string& problem) {
  struct stat st;
  mode_t mode = stat(d.host.c_str(), &st) == 0 ? st.st_mode & 07777 : 0644;
  files::Fd fd;
  if (!files::CreateTempBeside(d.host, mode & 0777, "kvxrows", fd, temp)) {
    problem = "the database's folder takes no new file";
    return ErrorFromErrno(errno);
  }
  fchmod(fd.get(), mode);
  if (!files::WriteAt(fd.get(), 0, bytes.data(), bytes.size()) || !files::SyncAndClose(fd)) {
    problem = "the new database cannot be written";
    return ErrorFromErrno(errno);
  }
  if (CheckDatabaseFile(temp.path, &problem)) return ERROR_FUNCTION_FAILED;
  return ERROR_SUCCESS;
}

// Opens the file at the database's path in libmsi in the mode the handle
// has: a created database is there now, and one with an output file reads
// on from that file.
LibmsiDatabase* Reopen(const Database& d) {
  GError* err = nullptr;
  LibmsiDatabase* db = libmsi_database_new(d.host.c_str(), d.flags & ~LIBMSI_DB_FLAGS_CREATE, nullptr, &err);
  if (err) g_clear_error(&err);
  return db;
}

// Puts the new file in place of the database's and has libmsi read on from
// it; on failure the old file is back and libmsi reads it.
UINT PutInPlace(Database& d, files::TempFile& written, std::string& problem) {
  files::TempFile kept;
  if (!files::SecondNameBeside(d.host, "kvxrows", kept)) {
    problem = "the database's folder takes no new name";
    return ErrorFromErrno(errno);
  }
  g_object_unref(d.db);
  d.db = nullptr;
  UINT code = ERROR_SUCCESS;
  if (rename(written.path.c_str(), d.host.c_str()) == 0) {
    written.keep = true;
    SyncFolderOf(d.host);
    d.db = Reopen(d);
    if (!d.db) {
      code = ERROR_OPEN_FAILED;
      problem = "libmsi cannot open the new file";
    }
  } else {
    code = ErrorFromErrno(errno);
    problem = "the new file cannot take the database's name";
  }
  if (!d.db) {
    if (rename(kept.path.c_str(), d.host.c_str()) == 0) kept.keep = true;
    SyncFolderOf(d.host);
    d.db = Reopen(d);
    if (!d.db) d.lostCommit = code;
  }
  d.viewShapes.clear();
  if (d.db) d.codePage = DatabaseCodePage(d.db);
  return code;
}

}  // namespace

UINT MsiDatabaseWriteRows(MSIHANDLE database, const std::vector<MsiBulkTable>& tables) {
  Call call;
  auto d = Get<Database>(database);
  if (!d) return ERROR_INVALID_HANDLE;
  if (!d->db) return ERROR_INVALID_HANDLE_STATE;
  if (libmsi_database_is_readonly(d->db)) return Refuse(*d, ERROR_ACCESS_DENIED, "", "the database is read-only");
  // The handle table and `d` hold it; views and summary information too.
  if (d.use_count() > 2)
    return Refuse(*d, ERROR_INVALID_HANDLE_STATE, "", "views or summary information of the database are open");
  if (UINT e = CheckTableNames(*d, tables)) return e;
  if (UINT e = CommitDatabase(*d)) return e;
  bool nothing = true;
  for (auto& t : tables) nothing = nothing && t.rows.empty() && !t.replace;
  if (nothing) return ERROR_SUCCESS;

  CompoundFile file;
  TableStore store;
  std::string problem;
  if (DWORD e = file.Open(d->host)) return Refuse(*d, e, "", file.Problem());
  try {
    if (DWORD e = store.Read(file, problem)) return Refuse(*d, e, "", problem);
    TableStore::Refusal refusal;
    if (!store.AddRows(tables, Converter(store.CodePage()), refusal))
      return Refuse(*d, refusal.code, refusal.table, refusal.why);
    files::TempFile written;
    if (UINT e = WriteBeside(*d, store.WriteFile(file), written, problem)) {
      SetLastErrorRecord(MSIERR_SAVE_DATABASE, {ToUtf8(d->path.c_str()), problem});
      return e;
    }
    if (UINT e = PutInPlace(*d, written, problem)) {
      SetLastErrorRecord(MSIERR_SAVE_DATABASE, {ToUtf8(d->path.c_str()), problem});
      return e;
    }
  } catch (const std::bad_alloc&) {
    return Refuse(*d, ERROR_NOT_ENOUGH_MEMORY, "", "out of memory");
  } catch (const std::exception& x) {
    return Refuse(*d, ERROR_FUNCTION_FAILED, "", x.what());
  }
  return ERROR_SUCCESS;
}

}  // namespace Win
