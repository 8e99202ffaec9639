#include "toolbox/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Guid.h"
#include "platform/WinError.h"
#include "resources/StringIds.h"
#include "toolbox/DynamicLibrary.h"
#include "toolbox/ErrorContext.h"
#include "toolbox/Errors.h"
#include "toolbox/Log.h"

namespace VornToolbox {

namespace {

constexpr size_t MaxText = MaxPath - 1;

// A lead byte just before the terminating zero does not count, so a caller that takes two bytes
// cannot step over the end of the text.
bool IsLead(const char* p) { return Win::IsDBCSLeadByteEx(Win::CP_ACP, static_cast<Win::BYTE>(*p)) && p[1]; }
const char* Next(const char* p) { return Win::CharNextExA(Win::CP_ACP, p); }

// The last occurrence of an ASCII character that stands as a character of
// its own (not as the second byte of a double-byte one).
const char* FindLast(const char* s, char c) {
  const char* found = nullptr;
  for (const char* p = s; *p; p = Next(p))
    if (*p == c) found = p;
  return found;
}

void MoveToFront(char* text, const char* from) { std::memmove(text, from, std::strlen(from) + 1); }

unsigned long long U64(uint64_t v) { return static_cast<unsigned long long>(v); }

bool IsDirectoryMatch(const Win::WIN32_FIND_DATAA& data) {
  return (data.dwFileAttributes & Win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Files up to this size get no progress step at their start.
constexpr uint64_t SmallCopyBytes = 1 << 20;

// The progress message is the destination text as it stands.
void SetProgressText(VornOutput* out, uint32_t value, uint32_t range, ...) {
  va_list args;
  va_start(args, range);
  try {
    // The path travels as an insert and not as the format, so a percent sign in it stays plain
    // text.
    UpdateProgress(out, value, range, "%1", &args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

}  // namespace

// FileSearch --------------------------------------------------------------

FileSearch::FileSearch(const char* pathSpec)
    : searchSpec(pathSpec, StrictPath::AllowWildcards), directory(pathSpec, StrictPath::AllowWildcards) {
  // The find data holds names without a path, so Find joins each one to this directory: for
  // C:\tmp\*.log that is C:\tmp.
  directory.GetParentDirectory();
}

FileSearch::FileSearch(const char* directoryText, const char* pattern)
    : searchSpec(directoryText, StrictPath::KindDirectory | StrictPath::AllowWildcards),
      directory(directoryText, StrictPath::KindDirectory | StrictPath::AllowWildcards) {
  searchSpec.Append(pattern, StrictPath::KindFileName);
}

FileSearch::~FileSearch() {
  if (findHandle && findHandle != Win::INVALID_HANDLE_VALUE) Win::FindClose(findHandle);
}

// The first call opens the search, later calls continue it, and each goes on past entries it must
// not report. A search that fails on its first call is marked with INVALID_HANDLE_VALUE and may
// not be asked again; one that runs out after a match just returns false.
bool FileSearch::Find(uint32_t flags) {
  static const char* const name = "VornToolbox::FileSearch::Find";
  ErrorModeGuard errorMode;
  if (findHandle == Win::INVALID_HANDLE_VALUE)
    ReportError(ImproperCall, "%s failed on previous call. It should not be called again.", name);
  bool first = findHandle == nullptr;
  if (first) {
    findHandle = Win::FindFirstFileA(searchSpec.GetText(), &findData);
    if (findHandle == Win::INVALID_HANDLE_VALUE) {
      if (flags & ReportFailures) ReportLastWindowsError("FindFirstFile");
      return false;
    }
  } else if (!Win::FindNextFileA(findHandle, &findData)) {
    return false;
  }
  for (;;) {
    if (!IsDirectoryMatch(findData)) {
      foundPath = directory;
      foundPath.Append(findData.cFileName, StrictPath::KindFileName);
      return true;
    }
    if (!(flags & FilesOnly) && findData.cFileName[0] != '.') {
      foundPath = directory;
      foundPath.Append(findData.cFileName, StrictPath::KindDirectory);
      return true;
    }
    if (!Win::FindNextFileA(findHandle, &findData)) break;
  }
  // Entries were found, but none to report. That is a failure only on the first call; after an
  // earlier match it is the normal end.
  if (first) {
    // Only directories matched: this search is spent.
    Win::FindClose(findHandle);
    findHandle = Win::INVALID_HANDLE_VALUE;
    if (flags & ReportFailures)
      ReportError(DataNotFound, "%s failed because directories were found that match, but no files were found.", name);
  }
  return false;
}

// Existence and sizes -------------------------------------------------------

bool DirectoryExists(const char* path) {
  if (!path) return false;
  ErrorModeGuard errorMode;
  Win::DWORD a = Win::GetFileAttributesA(path);
  // The invalid value must be ruled out first: it has all bits set and would pass the directory
  // test.
  return a != Win::INVALID_FILE_ATTRIBUTES && (a & Win::FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const char* path) {
  if (!path) return false;
  ErrorModeGuard errorMode;
  Win::DWORD a = Win::GetFileAttributesA(path);
  return a != Win::INVALID_FILE_ATTRIBUTES && !(a & Win::FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// The path without its trailing '\': the entry itself, not what a link
// there points at.
std::string EntryText(const char* path) {
  std::string entry(path);
  RemoveLastSlash(entry.data());
  return entry.c_str();
}

}  // namespace

bool IsLink(const char* path) {
  if (!path || !*path) return false;
  ErrorModeGuard errorMode;
  // The search reports the entry itself, where the attributes follow the link.
  Win::WIN32_FIND_DATAA data;
  Win::HANDLE h = Win::FindFirstFileA(EntryText(path).c_str(), &data);
  if (h == Win::INVALID_HANDLE_VALUE) return false;
  Win::FindClose(h);
  return (data.dwFileAttributes & Win::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool RemoveLink(const char* path) {
  VORN_GUARD("VornToolbox: %s failed. Path: %s", "VornToolbox::RemoveLink", path);
  if (!IsLink(path)) return false;
  AddMessageToDebugLog("WARNING: VornToolbox::RemoveLink removes the link %s (what it points at stays).", path);
  ErrorModeGuard errorMode;
  const std::string entry = EntryText(path);
  // A link to a directory is removed as a directory, any other as a file.
  const bool directory = DirectoryExists(path);
  if (directory ? !Win::RemoveDirectoryA(entry.c_str()) : !Win::DeleteFileA(entry.c_str()))
    ReportLastWindowsError(directory ? "RemoveDirectory" : "DeleteFile");
  return true;
}

namespace {

const char FileSizeFunction[] = "VornToolbox::GetFileSize";

// The size a search found, or limit (with a warning) above it.
uint64_t FoundSize(const Win::WIN32_FIND_DATAA& data, const char* path, uint64_t limit) {
  uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (size > limit) {
    AddMessageToDebugLog(
        "WARNING: VornToolbox: %s returning incorrect file size because size exceeds specified limit. File: %s "
        "Size: %llu, Limit: %llu",
        FileSizeFunction, path, U64(size), U64(limit));
    return limit;
  }
  return size;
}

}  // namespace

uint64_t GetFileSize(const char* path, uint64_t limit) {
  VORN_GUARD(StringId::ErrorAccessingFile, path);
  VORN_GUARD("VornToolbox: %s failed. File: %s Size limit: %llu", FileSizeFunction, path, U64(limit));
  ErrorModeGuard errorMode;
  if (Win::GetFileAttributesA(path) == Win::INVALID_FILE_ATTRIBUTES) ReportLastWindowsError("GetFileAttributes");
  Win::WIN32_FIND_DATAA data;
  Win::HANDLE h = Win::FindFirstFileA(path, &data);
  if (h == Win::INVALID_HANDLE_VALUE) ReportLastWindowsError("FindFirstFile");
  Win::FindClose(h);
  return FoundSize(data, path, limit);
}

// A file's size is the one its folder's search found; a link's is looked up
// through the link.
uint64_t GetDirectorySizeRecursive(const char* directoryText, uint64_t limit) {
  VORN_GUARD("     %s failed on directory: %s", "VornToolbox::GetDirectorySizeRecursive", directoryText);
  uint64_t sum = 0;
  FileSearch search(directoryText, "*.*");
  while (search.Find(0)) {
    const char* path = search.foundPath.GetText();
    uint64_t add = IsDirectoryMatch(search.findData) ? GetDirectorySizeRecursive(path, limit)
                   : search.findData.dwFileAttributes & Win::FILE_ATTRIBUTE_REPARSE_POINT
                       ? GetFileSize(path, limit)
                       : FoundSize(search.findData, path, limit);
    if (sum > limit || add > limit - sum) return limit;
    sum += add;
  }
  return sum;
}

uint64_t GetDirectorySize(const char* directoryText, uint64_t limit) {
  VORN_GUARD(StringId::ErrorAccessingDirectory, directoryText);
  VORN_GUARD("VornToolbox: %s failed. Directory: %s Size limit: %llu", "VornToolbox::GetDirectorySize", directoryText,
             U64(limit));
  if (!directoryText)
    ReportError(InternalError, "VornToolbox: Passed NULL string to %s", "VornToolbox::GetDirectorySize");
  char text[MaxPath];
  std::strncpy(text, directoryText, MaxText);
  text[MaxText] = 0;
  // With a trailing slash FindFirstFile would fail. Without it the search finds the entry of the
  // directory itself, whose attributes are tested below.
  RemoveLastSlash(text);
  FileSearch search(text);
  search.Find(FileSearch::ReportFailures);
  if (!IsDirectoryMatch(search.findData)) ReportError(DataNotFound, "     The directory given is actually a file.");
  return GetDirectorySizeRecursive(directoryText, limit);
}

// Rounds down: 1572864 bytes give 1, and less than 1048576 bytes give 0.
uint32_t ConvertFileSizeBytesToMB(uint64_t bytes) {
  VORN_GUARD("VornToolbox: %s failed. FileSizeInBytes: %llu", "VornToolbox::ConvertFileSizeBytesToMB", U64(bytes));
  uint64_t mb = bytes >> 20;
  if (mb > 0xFFFFFFFFull) ReportError(InternalError, "     File size exceeds ULONG_MAX (4096 terabytes).");
  return static_cast<uint32_t>(mb);
}

// Widened before the product, so 4096 gives 4294967296 and does not wrap to 0 in 32 bits.
uint64_t ConvertFileSizeMBToBytes(uint32_t megabytes) { return static_cast<uint64_t>(megabytes) * 0x100000; }

// Copying, creating, removing -----------------------------------------------

Win::DWORD CopyProgressRoutine(Win::LARGE_INTEGER totalFileSize, Win::LARGE_INTEGER totalBytesTransferred,
                               Win::LARGE_INTEGER, Win::LARGE_INTEGER, Win::DWORD, Win::DWORD reason, Win::HANDLE,
                               Win::HANDLE, void* data) {
  // CopyFileEx calls this during the copy and goes on or stops by the value returned, so every way
  // out asks for an abort, even when no progress is shown.
  uint64_t total = static_cast<uint64_t>(totalFileSize.QuadPart);
  uint64_t done = static_cast<uint64_t>(totalBytesTransferred.QuadPart);
  // A small file is reported once, when it is complete.
  if (reason == Win::CALLBACK_STREAM_SWITCH && total > 0 && total <= SmallCopyBytes)
    return IsAbortRequested() ? Win::PROGRESS_CANCEL : Win::PROGRESS_CONTINUE;
  // An empty file counts as complete, which avoids a division by zero. For large totals the
  // division comes first: total 5000000000 and done 2500000000 give 2500000000 / 50000000 = 50.
  uint32_t percent;
  if (total == 0)
    percent = 100;
  else if (total < 0xFFFFFFFFull)
    percent = static_cast<uint32_t>(done * 100 / total);
  else
    percent = static_cast<uint32_t>(done / (total / 100));
  SetProgressText(GetOutput(), percent, 100, data ? static_cast<const char*>(data) : "");
  return IsAbortRequested() ? Win::PROGRESS_CANCEL : Win::PROGRESS_CONTINUE;
}

void CopyFileIgnoreAttribs(const char* source, const char* destination, bool failIfExists) {
  VORN_GUARD(StringId::ErrorCopyingFile, source, destination);
  VORN_GUARD("VornToolbox: %s failed.", "VornToolbox::CopyFileIgnoreAttribs");
  ErrorModeGuard errorMode;
  // Every copy ends up writable.
  Win::DWORD flags = Win::KVX_COPY_FILE_WRITABLE | (failIfExists ? Win::DWORD(Win::COPY_FILE_FAIL_IF_EXISTS) : 0);
  Win::BOOL cancel = Win::FALSE;
  void* data = const_cast<char*>(destination);
  bool copied = ::CopyFileExA(source, destination, CopyProgressRoutine, data, &cancel, flags);
  // Read at once, before a later call can replace the thread's last error.
  Win::DWORD error = Win::GetLastError();
  if (!copied && error == Win::ERROR_ACCESS_DENIED) {
    // A read-only file of that name: its attributes are reset so that it can
    // be overwritten, and given back when the copy still fails.
    Win::DWORD previous = Win::GetFileAttributesA(destination);
    // A missing destination or a directory was not refused for a file's attributes, so the first
    // error stands.
    if (previous != Win::INVALID_FILE_ATTRIBUTES && !(previous & Win::FILE_ATTRIBUTE_DIRECTORY)) {
      Win::SetFileAttributesA(destination, Win::FILE_ATTRIBUTE_NORMAL);
      copied = ::CopyFileExA(source, destination, CopyProgressRoutine, data, &cancel, flags);
      error = Win::GetLastError();
      if (!copied) Win::SetFileAttributesA(destination, previous);
    }
  }
  if (!copied) {
    // A copy cancelled by the progress routine also ends here, so the abort is looked at before a
    // Windows error is reported.
    CheckAbort();
    ReportWindowsError(error, "CopyFileEx");
  }
}

void CreateDirectoryRecurse(const char* path, Win::SECURITY_ATTRIBUTES* attributes) {
  VORN_GUARD(StringId::ErrorCreatingDirectory, path);
  VORN_GUARD("VornToolbox: %s failed.", "VornToolbox::CreateDirectoryRecurse");
  ErrorModeGuard errorMode;
  StrictPath volume(path, StrictPath::KindDirectory);
  volume.GetVolume();
  size_t rootLength = volume.GetLength();
  char text[MaxPath];
  std::strncpy(text, path, MaxText);
  text[MaxText] = 0;
  RemoveLastSlash(text);
  auto make = [&](const char* prefix) {
    if (Win::CreateDirectoryA(prefix, attributes)) return;
    // Another process may have made it since it was looked for.
    if (Win::GetLastError() == Win::ERROR_ALREADY_EXISTS && DirectoryExists(prefix)) return;
    ReportLastWindowsError("CreateDirectory");
  };
  std::vector<size_t> ends;  // of each folder of the path below the root, the last one included
  for (const char* p = text + std::min(rootLength, std::strlen(text)); *p; p = Next(p))
    if (*p == '\\' || *p == '/') ends.push_back(static_cast<size_t>(p - text));
  ends.push_back(std::strlen(text));
  // The folders below the deepest one there are made; those above it are
  // there, as folders.
  size_t first = ends.size();
  while (first > 0 && !DirectoryExists(std::string(text, ends[first - 1]).c_str())) --first;
  for (size_t i = first; i < ends.size(); ++i) make(std::string(text, ends[i]).c_str());
}

void CreateOwnDirectory(const char* path) {
  RemoveLink(path);
  CreateDirectoryRecurse(path);
}

// A directory that does not exist is no error. The shell deletes without asking and, as undo is
// not requested, without using the recycle bin.
void EraseDirectoryContents(const char* directoryText, bool deleteDirectory) {
  VORN_GUARD(StringId::ErrorDeletingDirectory, directoryText);
  VORN_GUARD("VornToolbox: %s failed. Path: %s DeleteDirectory: %d", "VornToolbox::EraseDirectoryContents",
             directoryText, deleteDirectory);
  if (!DirectoryExists(directoryText)) return;
  StrictPath dir(directoryText, StrictPath::KindDirectory);
  if (dir.IsAbsolute()) {
    StrictPath root(dir);
    root.GetVolume();
    if (root.Compare(dir) == 0)
      ReportError(ImproperCall, "     The root directory of a volume cannot be deleted: %s", directoryText);
  }
  // The list of one name, ended by two zero bytes.
  char list[MaxPath + 1] = {};
  // The directory text ends in a separator. It is dropped to delete the directory itself, as
  // C:\tmp, or followed by a wildcard to delete the contents, as C:\tmp\*.
  std::string name = dir.GetText();
  if (deleteDirectory)
    name.pop_back();
  else
    name += "*";
  // Room must remain for both zero bytes. The zero-filled list supplies them, so only the
  // characters are copied.
  if (name.size() + 2 > sizeof list)
    ReportError(UnknownInternalError, "     Path is too long to be deleted: %s", directoryText);
  std::memcpy(list, name.c_str(), name.size());
  Win::SHFILEOPSTRUCTA operation = {};
  operation.wFunc = Win::FO_DELETE;
  operation.pFrom = list;
  operation.fFlags = Win::FOF_SILENT | Win::FOF_NOCONFIRMATION;
  if (int result = Win::SHFileOperationA(&operation))
    ReportWindowsError(static_cast<uint32_t>(result), "SHFileOperation");
}

// Texts ---------------------------------------------------------------------------

void AppendPath(char* fullPath, const char* pathToAppend) {
  VORN_GUARD("VornToolbox: Error in %s function", "VornToolbox::AppendPath");
  if (!fullPath) ReportError(InternalError, "             Parameter fullPath is NULL");
  if (!pathToAppend) ReportError(InternalError, "             Parameter pathToAppend is NULL");
  if (!*pathToAppend) return;
  // Resolved against fullPath as if it were the current directory; the
  // process's current directory is left alone.
  if (!DirectoryExists(fullPath)) {
    errno = ENOENT;
    ReportCRuntimeError("_tchdir");
  }
  char base[MaxPath];
  Win::DWORD n = Win::GetFullPathNameA(fullPath, MaxPath, base, nullptr);
  if (n == 0 || n >= MaxPath) {
    errno = ERANGE;
    ReportCRuntimeError("_tfullpath");
  }
  // On the base C:\a\b, the added paths D:\x and \\srv\share\x replace it, \x goes onto the volume
  // as C:\x, and ..\c is joined and then resolved to C:\a\c.
  std::string combined;
  bool drive = !IsLead(pathToAppend) && pathToAppend[0] && pathToAppend[1] == ':';
  bool unc = (pathToAppend[0] == '\\' || pathToAppend[0] == '/') && (pathToAppend[1] == '\\' || pathToAppend[1] == '/');
  if (drive || unc) {
    combined = pathToAppend;
  } else if (pathToAppend[0] == '\\' || pathToAppend[0] == '/') {
    StrictPath root(base, StrictPath::KindDirectory);
    root.GetVolume();
    combined = std::string(root.GetText(), root.GetLength() - 1) + pathToAppend;
  } else {
    combined = std::string(base) + "\\" + pathToAppend;
  }
  char resolved[MaxPath];
  n = Win::GetFullPathNameA(combined.c_str(), MaxPath, resolved, nullptr);
  if (n == 0 || n >= MaxPath) {
    errno = ERANGE;
    ReportCRuntimeError("_tfullpath");
  }
  // fullPath is written only here, so an earlier failure leaves it as it was. It needs room for
  // MaxPath bytes.
  std::memcpy(fullPath, resolved, n + 1);
}

// Cuts after the last backslash or, when there is none, after the last colon: C:\dir\a.txt and
// C:a.txt both become a.txt. A forward slash does not cut.
void ExtractFileName(char* path) {
  if (!path || !*path) return;
  const char* cut = FindLast(path, '\\');
  if (!cut) cut = FindLast(path, ':');
  if (cut) MoveToFront(path, cut + 1);
}

void ExtractFileExtension(char* path) {
  if (!path || !*path) return;
  const char* dot = FindLast(path, '.');
  if (dot)
    MoveToFront(path, dot + 1);
  else
    path[0] = 0;
}

// Splits at the last bar, as in SETUP~1.TXT|Setup notes.txt. A text without a bar goes whole into
// both names. Either output may be null.
void SplitShortLongName(const char* text, char* shortName, char* longName) {
  if (!text || !*text) {
    if (shortName) shortName[0] = 0;
    if (longName) longName[0] = 0;
    return;
  }
  const char* bar = FindLast(text, '|');
  size_t shortLength = bar ? static_cast<size_t>(bar - text) : std::strlen(text);
  const char* longText = bar ? bar + 1 : text;
  // When shortName is text itself, the ending zero at most replaces the bar, so the long name
  // behind it is still intact for the copy below.
  if (shortName) {
    std::memmove(shortName, text, shortLength);
    shortName[shortLength] = 0;
  }
  if (longName) std::memmove(longName, longText, std::strlen(longText) + 1);
}

bool IsUncPath(const char* path) {
  if (!path || path[0] != '\\' || path[1] != '\\') return false;
  return FindLast(path + 2, '\\') != nullptr;
}

// An ordinary path gets forward slashes and strict escaping: C:\My Files\a-b.txt becomes
// C:/My%20Files/a%2db.txt. A UNC path keeps its two leading backslashes and escapes only white
// space: \\srv\a b becomes \\srv/a%20b.
void EscapeUrl(char* url) {
  if (!url) return;
  bool unc = IsUncPath(url);
  int keepBackslashes = unc ? 2 : 0;
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (const char* p = url; *p;) {
    // Copied whole, so that a second byte equal to a backslash is not changed into a slash.
    if (IsLead(p)) {
      out.append(p, 2);
      p += 2;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(*p++);
    if (c == '\\') {
      out += keepBackslashes-- > 0 ? '\\' : '/';
      continue;
    }
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '/' ||
                 c == '.' || c == '_';
    bool escape = unc ? (c == ' ' || (c >= '\t' && c <= '\r')) : !plain;
    if (escape) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  // Tested before the copy back, so url keeps its old text when the result does not fit.
  if (out.size() > MaxText) ReportError(InternalError, "     Escaped URL is longer than MAX_PATH: %s", url);
  std::memcpy(url, out.c_str(), out.size() + 1);
}

uint32_t GetCodePageForLanguage(uint16_t languageId) {
  Win::UINT codePage = Win::GetCodePageForLocale(languageId);
  if (codePage == 0)
    ReportError(RuntimeLibraryError, "VornToolbox: %s could not convert locale string '%s' to code page value.",
                "VornToolbox::GetCodePageForLanguage", "");
  return codePage;
}

void CreateGuidString(char* out) {
  if (!out) return;
  out[0] = 0;
  Win::GUID guid;
  if (Win::CoCreateGuid(&guid) != 0) return;
  Win::WCHAR wide[40];
  int n = Win::StringFromGUID2(guid, wide, 40);
  if (n <= 0) return;
  // n counts the terminating zero, so it is copied too. The text holds only hex digits, hyphens
  // and braces, so narrowing loses nothing.
  for (int i = 0; i < n; ++i) out[i] = static_cast<char>(wide[i]);
}

}  // namespace VornToolbox
