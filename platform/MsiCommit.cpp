// Commits of installer databases, checked on the disk. libmsi writes a
// database as a new file "<name>.tmp", removes the file and renames the new
// one over it. When its write fails (a full disk) it removes the file all
// the same, fails the rename, reports success and reads on from a file that
// is gone. So before libmsi commits, the file gets two more names (hard
// links, or copies where the file system has none): libmsi's own
// "<name>.tmp", which its rename puts back in place when it wrote nothing
// (libmsi then reads on from the file as it was), and a hidden one from
// which the file is put back whatever else libmsi left. A commit
// counts when a new file is there, passes the database check and is on the
// disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/DatabaseCheck.h"
#include "platform/FilesInternal.h"
#include "platform/MsiInternal.h"
#include "platform/WinError.h"

namespace Win::MsiImpl {

namespace {

bool StatFile(const std::string& host, struct stat& st) { return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode); }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A compound file is made of whole sectors of 512 or 4096 bytes.
constexpr off_t kSectorUnit = 512;

// What libmsi left at `host` after a commit it reported as done; `before`
// and `scratch` are the file that was there and its second name as libmsi's
// scratch file (null when there was none). libmsi tells nothing of a lost
// write, and the directory took the new names, so a write that left no new
// file found the disk full.
UINT CheckWritten(const std::string& host, const struct stat* before, const struct stat* scratch,
                  std::string& problem) {
  struct stat after;
  if (!StatFile(host, after) || (before && SameFile(*before, after)) || (scratch && SameFile(*scratch, after))) {
    problem = "the database was not written";
    return ERROR_DISK_FULL;
  }
  if (after.st_size < 2 * kSectorUnit || after.st_size % kSectorUnit != 0) {
    problem = "the database was written short";
    return ERROR_DISK_FULL;
  }
  if (DWORD e = CheckDatabaseFile(host, &problem)) return e;
  files::Fd fd(open(host.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || !files::SyncAndClose(fd)) {
    problem = "the database cannot be flushed to the disk";
    return ErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}

// After a failed commit: the file that was there goes back in place (from
// `kept`), or what libmsi wrote where there was none goes.
void PutBack(const std::string& host, const struct stat* before, files::TempFile& kept) {
  struct stat now;
  bool present = StatFile(host, now);
  if (!before) {
    if (present) unlink(host.c_str());
    return;
  }
  if (present && SameFile(*before, now)) return;
  // Where the second names are copies, the one libmsi put back holds the
  // same bytes; the kept one goes back all the same.
  if (rename(kept.path.c_str(), host.c_str()) == 0) kept.keep = true;
}

}  // namespace

UINT CommitDatabase(Database& d) {
  GError* err = nullptr;
  if (libmsi_database_is_readonly(d.db)) {  // nothing to write
    bool ok = libmsi_database_commit(d.db, &err);
    return Outcome(ok, err, MSIERR_SAVE_DATABASE, {ToUtf8(d.path.c_str()), LibmsiDiagnostic()});
  }
  // libmsi reads from a foreign file after such a failure (see below).
  if (d.lostCommit) {
    SetLastErrorRecord(MSIERR_SAVE_DATABASE, {ToUtf8(d.path.c_str()), "an earlier commit failed"});
    return d.lostCommit;
  }
  struct stat before, scratchFile;
  bool had = StatFile(d.host, before);
  files::TempFile scratch, kept;
  if (had) {
    std::string libmsiTemp = d.host + ".tmp";
    unlink(libmsiTemp.c_str());  // left by a process that ended during a commit
    bool named = files::SecondName(d.host, libmsiTemp) && StatFile(libmsiTemp, scratchFile);
    if (named) scratch.path = libmsiTemp;
    if (!named || !files::SecondNameBeside(d.host, "kvxcommit", kept)) {
      UINT code = ErrorFromErrno(errno);
      SetLastErrorRecord(MSIERR_SAVE_DATABASE, {ToUtf8(d.path.c_str()), "the database's folder takes no new name"});
      return code;
    }
  }
  bool ok = libmsi_database_commit(d.db, &err);
  std::string problem = LibmsiDiagnostic();
  UINT code = ok ? ERROR_SUCCESS : ResultOf(err);
  if (err) g_clear_error(&err);
  if (code == ERROR_SUCCESS)
    code = CheckWritten(d.host, had ? &before : nullptr, had ? &scratchFile : nullptr, problem);
  if (code == ERROR_SUCCESS) {
    d.overOlderFile = false;
    return ERROR_SUCCESS;
  }
  PutBack(d.host, had ? &before : nullptr, kept);
  // A database created over an older file reads on from that file when its
  // first commit fails; that is not its own, so it takes no further commit.
  if (d.overOlderFile) d.lostCommit = code;
  SetLastErrorRecord(MSIERR_SAVE_DATABASE, {ToUtf8(d.path.c_str()), problem});
  return code;
}

}  // namespace Win::MsiImpl
