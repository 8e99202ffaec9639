#include "engine/CacheFolder.h"

#include <cstdlib>
#include <string>

#include "platform/Handles.h"
#include "platform/Mutex.h"
#include "platform/Sync.h"
#include "platform/WinError.h"
#include "toolbox/Errors.h"
#include "toolbox/Files.h"
#include "toolbox/Log.h"

namespace KVX {

namespace {

using VornToolbox::StrictPath;

constexpr const char* LockName = "KvxProductCacheLock";
constexpr const char* WorkPrefix = "~KvxCopy.";

// ".<host>" of this host's work folders, as a folder name holds it.
const std::string& HostSuffix() {
  static const std::string suffix = [] {
    char name[256] = {};
    Win::DWORD size = sizeof name;
    std::string text = Win::GetComputerNameA(name, &size) ? name : "localhost";
    StrictPath safe(("." + text).c_str(), StrictPath::KindFileName | StrictPath::ReplaceInvalidChars);
    return std::string(safe.GetText());
  }();
  return suffix;
}

std::string WorkFolderName(Win::DWORD processId) { return WorkPrefix + std::to_string(processId) + HostSuffix(); }

// The writer's process id of a work folder of this host, 0 for any other
// name.
Win::DWORD WriterOf(const std::string& name) {
  const std::string prefix = WorkPrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  size_t end = prefix.size();
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  if (end == prefix.size() || end - prefix.size() > 10 || name.compare(end, std::string::npos, HostSuffix()) != 0)
    return 0;
  const unsigned long id = std::strtoul(name.c_str() + prefix.size(), nullptr, 10);
  return id <= 0xFFFFFFFFUL ? static_cast<Win::DWORD>(id) : 0;
}

// Removes a folder; a failure is reported to the logs and the caller goes on.
void RemoveReportingFailure(const char* folder) {
  try {
    VornToolbox::EraseDirectoryContents(folder, true);
  } catch (...) {
    VornToolbox::HandleException();
    VornToolbox::CheckAbort();
  }
}

}  // namespace

ProductCacheLock::ProductCacheLock() : mutex_(Win::CreateMutexA(nullptr, Win::FALSE, LockName)) {
  if (!mutex_) VornToolbox::ReportLastWindowsError("CreateMutex");
  // An abandoned lock is ours all the same: what its holder left is judged by
  // the folders and records themselves.
  if (Win::WaitForSingleObject(mutex_, Win::INFINITE) == Win::WAIT_FAILED) {
    const Win::DWORD error = Win::GetLastError();
    Win::CloseHandle(mutex_);
    VornToolbox::ReportWindowsError(error, "WaitForSingleObject");
  }
}

ProductCacheLock::~ProductCacheLock() {
  Win::ReleaseMutex(mutex_);
  Win::CloseHandle(mutex_);
}

CacheWorkFolder::CacheWorkFolder(const StrictPath& cache)
    : path_(cache, StrictPath::KindDirectory | StrictPath::AllowLongPath) {
  path_.Append(WorkFolderName(Win::GetCurrentProcessId()).c_str(), StrictPath::KindDirectory);
  // What an earlier failed copy of this process may have left.
  if (VornToolbox::DirectoryExists(path_.GetText())) VornToolbox::EraseDirectoryContents(path_.GetText(), true);
  VornToolbox::CreateDirectoryRecurse(path_.GetText());
}

CacheWorkFolder::~CacheWorkFolder() {
  if (moved_) return;
  // The failure that ended the copy is the one reported.
  try {
    if (VornToolbox::DirectoryExists(path_.GetText())) VornToolbox::EraseDirectoryContents(path_.GetText(), true);
  } catch (...) {
  }
}

void CacheWorkFolder::MoveTo(const StrictPath& destination) {
  if (!Win::MoveFileExA(path_.GetText(), destination.GetText(), 0)) VornToolbox::ReportLastWindowsError("MoveFileEx");
  moved_ = true;
}

void RemoveWorkFoldersOfDeadWriters(const StrictPath& cache) {
  const Win::DWORD self = Win::GetCurrentProcessId();
  VornToolbox::FileSearch search(cache.GetText(), (std::string(WorkPrefix) + "*").c_str());
  while (search.Find(0)) {
    const Win::DWORD attributes = search.findData.dwFileAttributes;
    if (!(attributes & Win::FILE_ATTRIBUTE_DIRECTORY) || (attributes & Win::FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    const Win::DWORD writer = WriterOf(search.findData.cFileName);
    if (writer == 0 || writer == self || Win::IsProcessRunning(writer)) continue;
    VornToolbox::AddMessageToDebugLog("     Removing the unfinished copy of a process that ended: %s",
                                      search.foundPath.GetText());
    RemoveReportingFailure(search.foundPath.GetText());
  }
}

}  // namespace KVX
